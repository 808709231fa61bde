#pragma once
// The screens name their icons by the symbol names of the original design
// ("tray", "folder.badge.plus", ...). This table is the one place where such
// a name becomes an icon: the desktop's icon theme when it has a matching
// icon, otherwise one of the icons that Qt itself carries, so that no
// symbol is ever drawn as nothing.
#include <QIcon>
#include <QString>

#include <string_view>
#include <vector>

namespace vaderuzuze::ui {

QIcon symbolIcon(std::string_view symbol);
// Whether the icon theme lacks the symbol's icon, so that Qt's own is used.
bool symbolFallsBack(std::string_view symbol);
// Every symbol name of the table, in the table's order.
std::vector<std::string_view> symbolNames();

}  // namespace vaderuzuze::ui
