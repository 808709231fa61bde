// The tagged content inventory over exact content streams: the events of
// each construct, every failure that leaves no list at all, lists that stay
// the same when only the file's form changes, and the budgets that span the
// whole inventory. The tables run again under a German locale.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "media_compression/pdf_tagged_content_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Events = std::vector<std::string>;

// `times` must not be negative: for a non-empty text the cast would turn it into an enormous
// reservation. Zero gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int index = 0; index < times; ++index) out += text;
    return out;
}

// Expected digests come from the project's own SHA-256 helper, so the tables pin down which bytes
// are hashed, not the hash function itself.
std::string digest(const std::string& bytes) { return support::sha256Hex(bytes); }

// Objects numbered from 3 on, then the page with `content` and `resources`.
struct Page {
    using Objects = std::function<void(PDFFixtureBuilder&)>;
    // The constructor is implicit and has defaults, so table rows can write a page as a nested
    // brace list. A row that needs no extra objects passes {}, which becomes an empty function
    // that pdfOf tests before calling.
    Page(Objects objects_, std::string content_, std::string resources_ = "<< >>", std::string catalog_ = "")
        : objects(std::move(objects_)),
          content(std::move(content_)),
          resources(std::move(resources_)),
          catalog(std::move(catalog_)) {}

    // Adds objects in call order. The rows write references such as "3 0 R" by hand, so reordering
    // the calls inside one of these functions changes what those references point at.
    Objects objects;
    std::string content;
    std::string resources;
    std::string catalog;  // further catalog entries
};

// The extra objects go in before the page, because the hand-written references in the rows count
// on the first of them being object 3.
std::string pdfOf(const Page& page) {
    PDFFixtureBuilder builder;
    if (page.objects) page.objects(builder);
    builder.setCatalogEntries(page.catalog);
    builder.addContentPage(page.content, page.resources);
    return builder.bytes();
}

// Returns nullopt both when the file does not open and when the inventory gives no list. The
// EXPECT_TRUE tells the two apart: a fixture that cannot be opened fails the test, even where the
// caller expects no list.
std::optional<Events> inventoryOf(const std::string& pdf, bool includeOptionalContent,
                                  const PDFCompressionCancellationContext& cancellation =
                                      PDFCompressionCancellationContext::disabled()) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    EXPECT_TRUE(document);
    if (!document) return std::nullopt;
    return PDFTaggedContentInventory::inspect(document->page(0), includeOptionalContent, cancellation);
}

// Returns a function that adds one form XObject, with `entries` appended to its fixed dictionary
// keys. Both strings are moved into the closure, which therefore owns them and can outlive the
// arguments of the table row.
std::function<void(PDFFixtureBuilder&)> form(std::string entries, std::string content) {
    return [entries = std::move(entries), content = std::move(content)](PDFFixtureBuilder& builder) {
        builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 1 1] " + entries, content);
    };
}

// Forms 3 .. 3 + count - 1, each drawing the next; the last draws nothing.
std::function<void(PDFFixtureBuilder&)> nestedForms(int count) {
    // With a count of 2, form 3 names object 4 as /Fm and draws it, while form 4 has an empty
    // /XObject dictionary and only moves the current point. The numbers hold only if nothing was
    // added to the builder before.
    return [count](PDFFixtureBuilder& builder) {
        for (int number = 3; number < 3 + count; ++number) {
            const bool last = number == 3 + count - 1;
            builder.addStreamWithLength(
                "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << " +
                    (last ? std::string() : "/Fm " + std::to_string(number + 1) + " 0 R") + " >> >>",
                last ? "0 0 m" : "/Fm Do");
        }
    };
}

// Three optional content groups, listed in that order.
const char* const kGroupsCatalog = "/OCProperties << /OCGs [3 0 R 4 0 R 5 0 R] /D << >> >>";
// Must be the first call on a fresh builder, since kGroupsCatalog refers to objects 3, 4 and 5.
// Events name a group by its place in /OCGs counted from zero, so object 3 appears as ocg:0 and
// object 5 as ocg:2.
void addGroups(PDFFixtureBuilder& builder) {
    for (const char* name : {"(A)", "(B)", "(C)"}) builder.add(std::string("<< /Type /OCG /Name ") + name + " >>");
}

// A depth of 2 gives "[[1]]", a single number inside that many arrays.
std::string nestedArrays(int depth) { return repeated("[", depth) + "1" + repeated("]", depth); }

// A count of 3 gives "0 1 2 ". The trailing space lets a caller append an operator directly.
std::string numberList(int count) {
    std::string list;
    for (int index = 0; index < count; ++index) list += std::to_string(index) + " ";
    return list;
}

struct EventCase {
    const char* what;
    Page page;
    // When true, each drawn XObject also leaves an XOBJECT event after its Do event, telling its
    // optional content group or none.
    bool includeOptionalContent;
    Events expected;
};

// The last rows sit exactly on a limit, and absentCases holds a matching row just beyond each: 32
// and 33 nested forms, 31 and 32 operands, 4,096 and 4,097 values, nesting 32 and 33 deep, 4,096
// and 4,097 events. When a limit changes, both tables must change together.
std::vector<EventCase> eventCases() {
    // The expected INLINESTREAM digest covers the length and bytes of the entire content stream,
    // not just the image data, so the row needs this string both as input and for its expectation.
    // The escape \x80 ends at the space; a hex digit placed right after it would become part of
    // the escape.
    const std::string inlineContent = "q BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q";
    // Draws a form before the inline image. The digest expected for it is that of this string, so
    // an inventory that still took the form's stream as current after ENDFORM would give another
    // value.
    const std::string afterForm = "/A BMC /Fm Do EMC " + inlineContent;
    const std::string twoDraws = "/Fm Do /Fm Do";
    // The /StructParents number is what appears in the FORM event, here FORM:7. Forms without the
    // entry give FORM:none.
    const std::string form7 = "/Resources << >> /StructParents 7";
    return {
        {"whitespace and comments only", {{}, " \n% a comment\r\n\t % another\n"}, false, {}},
        {"a marked section with a properties dictionary",
         {{}, "/Span <</MCID 3>> BDC 0 0 m EMC"}, false, {"BMC:Span:MCID=number:3.0", "m:0.0,0.0", "EMC"}},
        {"the same properties named in /Properties",
         {[](PDFFixtureBuilder& b) { b.add("<< /MCID 3 >>"); }, "/Span /P1 BDC 0 0 m EMC",
          "<< /Properties << /P1 3 0 R >> >>"},
         false, {"BMC:Span:MCID=number:3.0", "m:0.0,0.0", "EMC"}},
        {"a section without properties", {{}, "/Artifact BMC EMC"}, false, {"BMC:Artifact:none", "EMC"}},
        {"properties sorted by key, values of every kind",
         {{}, "/Span << /Z (z\\051) /A [1 /N true false null] /M << /Y 2.5 /X -1 >> >> BDC EMC"}, false,
         {"BMC:Span:A=number:1.0,name:N,b:1,b:0,null,M=X=number:-1.0,Y=number:2.5,Z=string:z)", "EMC"}},
        {"an optional content group listed third",
         {addGroups, "/OC /oc1 BDC EMC", "<< /Properties << /oc1 5 0 R >> >>", kGroupsCatalog}, false,
         {"BMC:OC:ocg:2", "EMC"}},
        {"an identity matrix", {{}, "1 0 0 1 0 0 cm"}, false, {"cm:1.0,0.0,0.0,1.0,0.0,0.0"}},
        {"numbers rounded to three decimals, halves away from zero",
         {{}, "0.0004 -0.0004 2.0625 -2.0625 12.3456 .5 cm"}, false, {"cm:0.0,0.0,2.063,-2.063,12.346,0.5"}},
        {"defaults leave no event", {{}, "1 w 10 M 100 Tz 0 J 0 j 0 g 0.0 Tc 2 w 10.0004 M 99 Tz"}, false,
         {"w:2.0", "Tz:99.0"}},
        {"re as RECT, F as f", {{}, "10 20 30.5 40 re F f* B b* S s n h W W*"}, false,
         {"RECT:10.0,20.0,30.5,40.0", "f", "f*", "B", "b*", "S", "s", "n", "h", "W", "W*"}},
        {"colour set after selecting a space, with sc", {{}, "/DeviceGray cs 0.5 sc"}, false, {"sc:number:0.5"}},
        {"the same colour set with scn", {{}, "/CS0 cs 0.5 scn"}, false, {"sc:number:0.5"}},
        {"stroke colours as SC", {{}, "/DeviceRGB CS 1 0 0 SC /P0 SCN"}, false,
         {"SC:number:1.0,number:0.0,number:0.0", "SC:name:P0"}},
        {"text shown with Tj as a digest of its raw bytes", {{}, "BT (a\\)b) Tj <616263> Tj ET"}, false,
         {"BT", "TEXT:" + digest("a)b"), "TEXT:" + digest("abc"), "ET"}},
        {"a TJ array", {{}, "[(abc) -250 (d)] TJ"}, false,
         {"TEXTARRAY:" + digest("abc") + ",n:-250.0," + digest("d")}},
        {"a form drawn twice", {form(form7, "0 0 m"), twoDraws, "<< /XObject << /Fm 3 0 R >> >>"}, false,
         {"Do:Form", "FORM:7", "m:0.0,0.0", "ENDFORM", "Do:Form", "FORM:7", "m:0.0,0.0", "ENDFORM"}},
        {"a form drawn twice, with optional content",
         {form(form7, "0 0 m"), twoDraws, "<< /XObject << /Fm 3 0 R >> >>"}, true,
         {"Do:Form", "XOBJECT:Form:OC:none", "FORM:7", "m:0.0,0.0", "ENDFORM", "Do:Form", "XOBJECT:Form:OC:none",
          "FORM:7", "m:0.0,0.0", "ENDFORM"}},
        {"a form without resources or structure parents draws from the page's",
         {[](PDFFixtureBuilder& b) {
              // This form, object 3, has no /Resources of its own, so its /Im can only be found in
              // the page's resources, where it is object 4.
              b.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "/Im Do");
              b.addStreamWithLength("/Type /XObject /Subtype /Image /Width 1 /Height 1", "\x80");
          },
          "/Fm Do", "<< /XObject << /Fm 3 0 R /Im 4 0 R >> >>"},
         false, {"Do:Form", "FORM:none", "Do:Image", "ENDFORM"}},
        {"an image in an optional content group",
         {[](PDFFixtureBuilder& b) {
              // The groups take objects 3 to 5, which makes the image object 6. Its /OC points to
              // object 4, the second group listed, hence ocg:1.
              addGroups(b);
              b.addStreamWithLength("/Type /XObject /Subtype /Image /Width 1 /Height 1 /OC 4 0 R", "\x80");
          },
          "/Im Do", "<< /XObject << /Im 6 0 R >> >>", kGroupsCatalog},
         true, {"Do:Image", "XOBJECT:Image:OC:ocg:1"}},
        {"gs with the resource name", {{}, "/GS1 gs"}, false, {"gs:name:GS1"}},
        {"the two quote operators", {{}, "BT (abc) ' 1 2.5 (x) \" ET"}, false,
         {"BT", "quote:string:abc", "double-quote:number:1.0,number:2.5,string:x", "ET"}},
        {"an inline image", {{}, inlineContent}, false,
         {"q", "BI", "INLINESTREAM:" + digest(std::to_string(inlineContent.size()) + ":" + inlineContent), "EI",
          "Q"}},
        {"after a form, the page's stream is current again and its sections balance",
         {form("", "/B BMC 1 w EMC"), afterForm, "<< /XObject << /Fm 3 0 R >> >>"}, false,
         {"BMC:A:none", "Do:Form", "FORM:none", "BMC:B:none", "EMC", "ENDFORM", "EMC", "q", "BI",
          "INLINESTREAM:" + digest(std::to_string(afterForm.size()) + ":" + afterForm),
          "EI", "Q"}},
        {"operators outside the table leave nothing", {{}, "1 2 foo /X bar BX 1 qq EX"}, false, {"BX", "EX"}},
        {"32 nested forms", {nestedForms(32), "/Fm Do", "<< /XObject << /Fm 3 0 R >> >>"}, false, [] {
             // Each level opens with two events and closes with one, and the innermost form adds
             // its single move: 64 + 1 + 32 = 97 events.
             Events events;
             for (int form = 0; form < 32; ++form) events.insert(events.end(), {"Do:Form", "FORM:none"});
             events.push_back("m:0.0,0.0");
             for (int form = 0; form < 32; ++form) events.push_back("ENDFORM");
             return events;
         }()},
        {"31 general operands", {{}, numberList(31) + "gs"}, false, [] {
             // Builds "gs:number:0.0,number:1.0" and so on up to 30.0; the comma goes before each
             // value but the first.
             std::string event = "gs:";
             for (int index = 0; index < 31; ++index)
                 event += (index ? ",number:" : "number:") + std::to_string(index) + ".0";
             return Events{event};
         }()},
        {"4,096 rendered values", {{}, "[" + numberList(4095) + "] sh"}, false, [] {
             // The array counts as a value itself, so 4,095 numbers make 4,096 rendered values. It
             // leaves no brackets in the event, which lists only the numbers.
             std::string event = "sh:";
             for (int index = 0; index < 4095; ++index)
                 event += (index ? ",number:" : "number:") + std::to_string(index) + ".0";
             return Events{event};
         }()},
        {"values nested 32 deep", {{}, nestedArrays(32) + " sh"}, false, {"sh:number:1.0"}},
        {"4,096 events", {{}, repeated("q\n", 4096)}, false, Events(4096, "q")},
        {"4,096 events of 64 bytes each", {{}, repeated("/" + std::string(56, 'G') + " gs\n", 4096)}, false,
         Events(4096, "gs:name:" + std::string(56, 'G'))},
    };
}

// The ASSERT leaves only this helper, so a row without a list is reported and the caller's loop
// goes on to the next row.
void expectEvents(const EventCase& row) {
    SCOPED_TRACE(row.what);
    const auto events = inventoryOf(pdfOf(row.page), row.includeOptionalContent);
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(*events, row.expected);
}

TEST(TaggedContentInventory, ListsTheEventsOfEachConstruct) {
    for (const auto& row : eventCases()) expectEvents(row);
}

TEST(TaggedContentInventory, ListsTheSameUnderAGermanLocale) {
    // Has to live as long as the loop. Under a decimal comma, number reading or writing that
    // follows the locale would turn 0.5 into something else and miss the expected texts.
    const media_compression::testing::GermanNumericLocale german;
    for (const auto& row : eventCases()) expectEvents(row);
}

// Carries no optional content flag, because the test tries each page with both settings.
struct AbsentCase {
    const char* what;
    Page page;
};

// The byte limit is missed by one. An event "gs:name:" plus 56 letters is 64 bytes, and 4,096 of
// them make exactly 262,144, which eventCases accepts. Here the last name has 57 letters, so 4,095
// * 64 + 65 = 262,145. The number of events stays at 4,096, which keeps the event limit out of
// play.
std::vector<AbsentCase> absentCases() {
    const std::string formResources = "<< /XObject << /Fm 3 0 R >> >>";
    return {
        {"a section opened on the page and closed in a form", {form("", "EMC"), "/Span BMC /Fm Do", formResources}},
        {"a section opened in a form and closed on the page", {form("", "/Span BMC"), "/Fm Do EMC", formResources}},
        {"EMC without a section", {{}, "EMC"}},
        {"a section left open", {{}, "/Span BMC"}},
        {"a form drawing itself",
         {form("/Resources << /XObject << /Self 3 0 R >> >>", "/Self Do"), "/Self Do",
          "<< /XObject << /Self 3 0 R >> >>"}},
        {"33 nested forms", {nestedForms(33), "/Fm Do", formResources}},
        {"a missing XObject", {{}, "/Nothing Do"}},
        {"an XObject without /Subtype",
         {[](PDFFixtureBuilder& b) { b.addStreamWithLength("/Type /XObject", ""); }, "/X Do",
          "<< /XObject << /X 3 0 R >> >>"}},
        {"32 general operands", {{}, numberList(32) + "gs"}},
        {"a TJ element that is a dictionary", {{}, "[(a) << /A 1 >>] TJ"}},
        {"Tj without a string", {{}, "0.5 Tj"}},
        {"cm with five numbers", {{}, "1 0 0 1 0 cm"}},
        {"4,097 events", {{}, repeated("q\n", 4097)}},
        {"events above 262,144 bytes",
         {{}, repeated("/" + std::string(56, 'G') + " gs\n", 4095) + "/" + std::string(57, 'G') + " gs"}},
        {"4,097 rendered values", {{}, "[" + numberList(4096) + "] sh"}},
        {"values nested 33 deep", {{}, nestedArrays(33) + " sh"}},
        {"a dictionary containing itself",
         {[](PDFFixtureBuilder& b) { b.add("<< /Self 3 0 R >>"); }, "/Span /P1 BDC EMC",
          "<< /Properties << /P1 3 0 R >> >>"}},
        {"a stream as a property list",
         {[](PDFFixtureBuilder& b) { b.addStreamWithLength("", "x"); }, "/Span /P1 BDC EMC",
          "<< /Properties << /P1 3 0 R >> >>"}},
        {"a stream as a property value",
         {[](PDFFixtureBuilder& b) {
              // A PDF stream must be an indirect object, so it takes number 3 and the property
              // dictionary refers to it. The dictionary, object 4, is an ordinary one; only its
              // value is a stream.
              b.addStreamWithLength("", "x");
              b.add("<< /S 3 0 R >>");
          },
          "/Span /P1 BDC EMC", "<< /Properties << /P1 4 0 R >> >>"}},
        {"an optional content group that /OCGs does not list",
         {[](PDFFixtureBuilder& b) { b.add("<< /Type /OCG /Name (A) >>"); }, "/OC /oc1 BDC EMC",
          "<< /Properties << /oc1 3 0 R >> >>"}},
        {"a property name missing from /Properties", {{}, "/Span /Missing BDC EMC"}},
        {"a malformed token", {{}, "1 0 0 1 0 0 cm )"}},
    };
}

TEST(TaggedContentInventory, GivesNoListWhenAnythingFails) {
    for (const auto& row : absentCases()) {
        SCOPED_TRACE(row.what);
        const auto pdf = pdfOf(row.page);
        // Both settings are tried on the same bytes, so a failure cannot depend on whether
        // optional content was asked for.
        EXPECT_FALSE(inventoryOf(pdf, false).has_value());
        EXPECT_FALSE(inventoryOf(pdf, true).has_value());
    }
}

// A first run with a callback that never cancels counts how often the inventory asks. The
// inventory then runs once for each of those questions, cancelled from that question on, and must
// give no list each time.
TEST(TaggedContentInventory, ACancellationAtAnyCheckpointGivesNoList) {
    // Small, but it has a page stream, a form stream and a property value nested two levels deep,
    // so the questions come from different stages of the work.
    const auto pdf = pdfOf({form("", "0 0 m /S <</A [1 2]>> BDC EMC"), "/Fm Do", "<< /XObject << /Fm 3 0 R >> >>"});
    // Shared, because the callbacks capture the pointer by copy: the test and each callback then
    // use one counter, which the test can read and reset.
    auto asked = std::make_shared<std::atomic<int>>(0);
    const auto counting = PDFCompressionCancellationContext([asked] {
        ++*asked;
        return false;
    });
    ASSERT_TRUE(inventoryOf(pdf, false, counting).has_value());
    const int checkpoints = asked->load();
    // Guards the loop below, which would pass without checking anything if the inventory never
    // asked.
    ASSERT_GT(checkpoints, 4);
    // Cancelled at the start of the page's stream, at the start of the
    // form's, between parts, while lexing or while rendering a value.
    for (int first = 0; first < checkpoints; ++first) {
        SCOPED_TRACE(first);
        asked->store(0);
        // fetch_add returns the count before adding. With `first` at 2 the answers are false,
        // false, true, and they stay true from then on. Since the work is the same up to that
        // point, the question numbered `first` is always reached.
        const auto cancelledFrom = PDFCompressionCancellationContext([asked, first] { return asked->fetch_add(1) >= first; });
        EXPECT_FALSE(inventoryOf(pdf, false, cancelledFrom).has_value());
    }
}

// The same group is looked up twice, from a page and from a form handed to canonicalFormEvents.
// The page turns it into an index, while the form gets no list at all, even though the page passed
// along belongs to a document that lists the group.
TEST(TaggedContentInventory, FormEventsHaveNoOptionalContentGroups) {
    PDFFixtureBuilder builder;
    addGroups(builder);
    // Refers to object 5, the third group, just as the page below does.
    const int appearance = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Properties << /oc1 5 0 R >> >>",
        "/OC /oc1 BDC 0 0 m EMC");
    const int plain = builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 1 1]",
                                                  "/Span <</MCID 0>> BDC /GS0 gs EMC");
    builder.setCatalogEntries(kGroupsCatalog);
    builder.addContentPage("/OC /oc1 BDC EMC", "<< /Properties << /oc1 5 0 R >> >>");
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    const auto disabled = PDFCompressionCancellationContext::disabled();
    // The page lists the same group by its index.
    EXPECT_EQ(PDFTaggedContentInventory::inspect(document->page(0), false, disabled),
              (Events{"BMC:OC:ocg:2", "EMC"}));
    // Fetches an object by its number with generation 0, using the numbers that the builder
    // returned.
    const auto streamObject = [&](int number) {
        return pdfmodel::PdfObj(document->qpdf().getObjectByID(number, 0));
    };
    EXPECT_FALSE(PDFTaggedContentInventory::canonicalFormEvents(streamObject(appearance), document->page(0), disabled)
                     .has_value());
    // The counterpart without a group does get a list, so it is the group that made the other form
    // fail. The list holds only what the form's content does: no FORM or ENDFORM event surrounds
    // it, unlike a form met while drawing a page.
    EXPECT_EQ(PDFTaggedContentInventory::canonicalFormEvents(streamObject(plain), document->page(0), disabled),
              (Events{"BMC:Span:MCID=number:0.0", "gs:name:GS0", "EMC"}));
}

TEST(TaggedContentInventory, IndexesTheCatalogsOptionalContentGroups) {
    PDFFixtureBuilder builder;
    addGroups(builder);
    // The places are 0 for object 3, 1 for the number 7, 2 for object 4, 3 for object 3 again, 4
    // for null and 5 for object 5. Entries that are no group are left out of the result but still
    // use up their place.
    builder.setCatalogEntries("/OCProperties << /OCGs [3 0 R 7 4 0 R 3 0 R null 5 0 R] >>");
    builder.addContentPage("");
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    const auto groups = PDFTaggedContentInventory::optionalContentGroups(document->catalog());
    // Gives -1 for an object that is not in the map or has no identity. No place in the array is
    // negative, so this cannot be mistaken for a real index.
    const auto indexOf = [&](int number) {
        const auto identity = pdfmodel::objectIdentity(pdfmodel::PdfObj(document->qpdf().getObjectByID(number, 0)));
        const auto found = identity ? groups.find(*identity) : groups.end();
        return found == groups.end() ? -1 : found->second;
    };
    // Six entries leave three groups: two are no dictionaries and one is a repeat.
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(indexOf(3), 3);  // listed twice: its last place
    EXPECT_EQ(indexOf(4), 2);  // after an entry that is no dictionary
    EXPECT_EQ(indexOf(5), 5);
    // A null catalog gives an empty map, not an error.
    EXPECT_TRUE(PDFTaggedContentInventory::optionalContentGroups(pdfmodel::PdfObj()).empty());
}

// A tagged page in several spellings; `variant` changes one thing.
struct TaggedPage {
    // Only a label: the list shows the values behind the name, so changing it must not change the
    // list.
    std::string propertiesName = "P1";
    // Unlike the properties name, this one is recorded as written, in the event "gs:name:GS1", so
    // changing it does change the list.
    std::string stateName = "GS1";
    std::string text = "Rechnung";
    // Used for the first and fourth numbers of the text matrix, so it reaches the list after
    // rounding to three decimals.
    std::string number = "1";
    bool compressed = false;
    int padding = 0;  // objects before the page's own, which renumbers them
};

// Writes the same page for each variant: a tagged text, then a second section that sets a graphics
// state and draws a form. References are built from the numbers the builder returns, not written
// by hand, because the padding shifts them.
std::string taggedPDF(const TaggedPage& variant) {
    PDFFixtureBuilder builder;
    for (int index = 0; index < variant.padding; ++index) builder.add("<< /Unused " + std::to_string(index) + " >>");
    const int properties = builder.add("<< /MCID 0 /Lang (de) >>");
    const int state = builder.add("<< /Type /ExtGState /LW 2 >>");
    const int formObject = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /StructParents 4",
        "q 0.5 0.25 0 rg 0 0 10 10 re f Q");
    // The first section has its properties inline and the second takes them by name from
    // /Properties, so both ways run through each comparison.
    const std::string content = "/P <</MCID 1>> BDC BT /F1 12 Tf " + variant.number + " 0 0 " + variant.number +
                                " 72 720 Tm (" + variant.text + ") Tj ET EMC /Span /" + variant.propertiesName +
                                " BDC /" + variant.stateName + " gs /Fm Do EMC";
    const std::string resources = "<< /Properties << /" + variant.propertiesName + " " +
                                  PDFFixtureBuilder::reference(properties) + " >> /ExtGState << /" +
                                  variant.stateName + " " + PDFFixtureBuilder::reference(state) +
                                  " >> /XObject << /Fm " + PDFFixtureBuilder::reference(formObject) + " >> >>";
    // Only the storage of the content differs here. This branch adds the stream itself and so has
    // to write the /MediaBox and /Contents entries that addContentPage otherwise takes care of.
    if (variant.compressed) {
        const int stream =
            builder.addStreamWithLength("/Filter /FlateDecode", media_compression::testing::flateCompressed(content));
        builder.addPage("/MediaBox [0 0 612 792] /Resources " + resources + " /Contents " +
                        PDFFixtureBuilder::reference(stream));
    } else {
        builder.addContentPage(content, resources);
    }
    return builder.bytes();
}

TEST(TaggedContentInventory, ListsDoNotDependOnHowTheFileIsWritten) {
    const auto original = inventoryOf(taggedPDF({}), true);
    ASSERT_TRUE(original.has_value());
    // Seven events come from the text section and twelve from the second: BMC, gs, Do, XOBJECT,
    // FORM, the form's own five (q, rg, RECT, f, Q), ENDFORM and EMC. A fixed count keeps the
    // comparisons below from agreeing on a list that is too short.
    ASSERT_EQ(original->size(), 19u);

    // Changes the properties name, the compression and the object numbers at once, before qpdf
    // rewrites the file. None of the three may show in the list.
    TaggedPage rewritten;
    rewritten.propertiesName = "MC0";
    rewritten.compressed = true;
    rewritten.padding = 3;
    const auto qpdfRewrite = media_compression::testing::rewrittenByQpdf(taggedPDF(rewritten), true);
    EXPECT_EQ(inventoryOf(qpdfRewrite, true), original);
    EXPECT_EQ(inventoryOf(media_compression::testing::rewrittenByQpdf(taggedPDF({}), false), true), original);

    TaggedPage nearlyOne;
    nearlyOne.number = "1.0004";  // rounds to 1.0 as 1 does
    EXPECT_EQ(inventoryOf(taggedPDF(nearlyOne), true), original);

    struct Change {
        const char* what;
        TaggedPage page;
    };
    // The other half of the rule: each of these changes one thing that the list must notice. The
    // matrix number 1.001 is the smallest step that three decimals still keep, where 1.0004 above
    // disappears.
    TaggedPage textByte, number, stateName;
    textByte.text = "Rechnunh";
    number.number = "1.001";
    stateName.stateName = "GS2";
    for (const auto& [what, page] : {Change{"one text byte", textByte}, Change{"1 made 1.001", number},
                                     Change{"the ExtGState renamed", stateName}}) {
        SCOPED_TRACE(what);
        const auto changed = inventoryOf(taggedPDF(page), true);
        // Required before the comparison, so that a variant that merely fails cannot pass as a
        // changed one.
        ASSERT_TRUE(changed.has_value());
        EXPECT_NE(*changed, *original);
    }
}

TEST(TaggedContentInventory, TheTokenBudgetSpansEveryStreamOfThePage) {
    // 1,000 tokens that record nothing, drawn again and again: each stream
    // alone is far below the budget, all of them together are not.
    const auto pdfDrawing = [](int draws) {
        // One draw costs 1,002 tokens: two on the page for "/Fm Do" and 1,000 in the form, where x
        // is an operator that leaves no event.
        return pdfOf({form("", repeated("x ", 1000)), repeated("/Fm Do ", draws), "<< /XObject << /Fm 3 0 R >> >>"});
    };
    const auto within = inventoryOf(pdfDrawing(249), false);  // 249,000 + 498 tokens
    ASSERT_TRUE(within.has_value());
    // Three events for each draw: Do:Form, FORM:none and ENDFORM. At 747 events, and 750 for the
    // refused page, the limit of 4,096 events is far away, so that limit cannot be what stops the
    // second page.
    EXPECT_EQ(within->size(), 249u * 3);
    EXPECT_FALSE(inventoryOf(pdfDrawing(250), false).has_value());  // 250,000 + 500 tokens
}

TEST(TaggedContentInventory, WritesNumbersRoundedToThreeDecimals) {
    // 2.0625 is exact in binary and so a true tie at the third decimal: rounding halves to even
    // would give 2.062, not 2.063. Small negative values and -0.0 must lose their sign, and whole
    // numbers keep one decimal.
    const struct {
        double value;
        const char* text;
    } rows[] = {{1, "1.0"},          {0.5, "0.5"},      {12.3456, "12.346"}, {2.0625, "2.063"}, {-2.0625, "-2.063"},
                {0.0004, "0.0"},     {-0.0004, "0.0"},  {-0.0, "0.0"},       {0.0005, "0.001"}, {-250, "-250.0"},
                {1.0004, "1.0"},     {1.001, "1.001"},  {1e6, "1000000.0"}};
    // Set here as well, since a formatter that follows the locale would write "0,5" for 0.5.
    const media_compression::testing::GermanNumericLocale german;
    for (const auto& row : rows) EXPECT_EQ(PDFTaggedContentInventory::numberText(row.value), row.text) << row.value;
}

}  // namespace
}  // namespace media_compression
