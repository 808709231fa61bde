#pragma once
// The text of a monthly invoice whose date and issuer the name suggestion
// finds ("2024-03-05 - GitHub.pdf"), for tests that read a real PDF of it.
#include <string>
#include <vector>

namespace vaderuzuze::testing {

inline const std::vector<std::string> kInvoiceLines = {"GitHub, Inc.", "88 Colin P Kelly Jr Street",
                                                       "San Francisco, CA 94107", "Rechnungsdatum: 05.03.2024",
                                                       "GitHub Team, monatlich"};

}  // namespace vaderuzuze::testing
