/*
 * Wraps qpdf object handles in accessors that answer nullopt where qpdf would throw or substitute
 * a default. The typed readers check type() first, so a value of another kind is a plain "no
 * answer". Names and keys lose their leading slash on the way out, and get puts it back for the
 * lookup. The free functions at the end work on whole objects, listing entries or telling whether
 * two handles mean the same object.
 */
#include "media_compression/pdfmodel/pdf_obj.hpp"

#include <exception>

#include "media_compression/pdfmodel/pdf_number_text.hpp"

namespace media_compression::pdfmodel {
namespace {

// qpdf keys and names carry their leading "/".
std::string withoutSlash(const std::string& name) {
    // Removes one slash at most: "/Type" becomes "Type", and a name without one is returned
    // unchanged.
    return !name.empty() && name.front() == '/' ? name.substr(1) : name;
}

}  // namespace

std::optional<PdfType> PdfObj::type() const {
    try {
        switch (handle_.getTypeCode()) {
        case ::ot_null: return PdfType::null;
        case ::ot_boolean: return PdfType::boolean;
        case ::ot_integer: return PdfType::integer;
        case ::ot_real: return PdfType::real;
        case ::ot_string: return PdfType::string;
        case ::ot_name: return PdfType::name;
        case ::ot_array: return PdfType::array;
        case ::ot_dictionary: return PdfType::dictionary;
        case ::ot_stream: return PdfType::stream;
        // These codes carry no readable value, so they are answered like a failed call. That
        // differs from PdfType::null, which is a real null object.
        case ::ot_uninitialized:
        case ::ot_destroyed:
        case ::ot_unresolved: return std::nullopt;
        default: return PdfType::other;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> PdfObj::boolean() const {
    try {
        if (!is(PdfType::boolean)) return std::nullopt;
        return handle_.getBoolValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<long long> PdfObj::integer() const {
    try {
        if (!is(PdfType::integer)) return std::nullopt;
        return handle_.getIntValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> PdfObj::real() const {
    try {
        if (!is(PdfType::real)) return std::nullopt;
        // qpdf hands a real over as its spelling. parsePDFReal accepts "+1.5" as 1.5 but refuses
        // "1e3", since it reads fixed notation and requires the whole text to be used.
        return parsePDFReal(handle_.getRealValue());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> PdfObj::number() const {
    // Integers are tried first and widened; beyond 2^53 the double may be rounded.
    if (const auto whole = integer()) return static_cast<double>(*whole);
    return real();
}

std::optional<std::string> PdfObj::name() const {
    try {
        if (!is(PdfType::name)) return std::nullopt;
        return withoutSlash(handle_.getName());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> PdfObj::stringBytes() const {
    try {
        if (!is(PdfType::string)) return std::nullopt;
        // These are the string's bytes without any character conversion, unlike text(), which has
        // qpdf convert them to UTF-8.
        return handle_.getStringValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> PdfObj::text() const {
    try {
        if (!is(PdfType::string)) return std::nullopt;
        return handle_.getUTF8Value();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::size_t> PdfObj::arraySize() const {
    try {
        if (!is(PdfType::array)) return std::nullopt;
        const int count = handle_.getArrayNItems();
        // A negative count would turn into a huge size in the cast.
        if (count < 0) return std::nullopt;
        return static_cast<std::size_t>(count);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PdfObj> PdfObj::at(std::size_t index) const {
    try {
        const auto count = arraySize();
        // Without this check qpdf would answer an index past the end with a null object, which
        // looks just like a null element. For three items, index 3 gives nullopt.
        if (!count || index >= *count) return std::nullopt;
        return PdfObj(handle_.getArrayItem(static_cast<int>(index)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PdfObj> PdfObj::get(std::string_view key) const {
    try {
        const auto kind = type();
        if (kind != PdfType::dictionary && kind != PdfType::stream) return std::nullopt;
        // A stream's entries live in its dictionary, so both kinds are searched the same way from
        // here on.
        QPDFObjectHandle dictionary = kind == PdfType::stream ? handle_.getDict() : handle_;
        const std::string qpdfKey = "/" + std::string(key);
        QPDFObjectHandle value = dictionary.getKey(qpdfKey);
        // isNull has to resolve a reference and may throw. The inner handler keeps that from
        // reaching the outer one, which would report the entry as missing.
        try {
            if (!value.isNull()) return PdfObj(value);
        } catch (const std::exception&) {
            return PdfObj(value);  // present, but the object it names cannot be read
        }
        // getKey, getKeys and hasKey answer a null-valued entry like a
        // missing one; only the whole map tells them apart.
        auto entries = dictionary.getDictAsMap();
        const auto found = entries.find(qpdfKey);
        if (found == entries.end()) return std::nullopt;
        return PdfObj(found->second);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PdfObj> PdfObj::streamDictionary() const {
    try {
        if (!is(PdfType::stream)) return std::nullopt;
        return PdfObj(handle_.getDict());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> PdfObj::referenceText() const {
    try {
        if (!handle_.isIndirect()) return std::nullopt;
        const QPDFObjGen reference = handle_.getObjGen();
        // Object 12 of generation 0 gives "12 0", without the "R" of PDF syntax. Direct objects
        // have no such number and give nullopt above.
        return std::to_string(reference.getObj()) + " " + std::to_string(reference.getGen());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Keeps entries whose value is null and leaves references as they are, so referenceText still
// works on the values. The entries come in the map's key order, not in file order.
std::optional<std::vector<std::pair<std::string, PdfObj>>> rawEntries(const PdfObj& dictionary) {
    try {
        const auto kind = dictionary.type();
        if (kind != PdfType::dictionary && kind != PdfType::stream) return std::nullopt;
        QPDFObjectHandle handle = dictionary.handle();
        if (kind == PdfType::stream) handle = handle.getDict();
        std::vector<std::pair<std::string, PdfObj>> entries;
        for (auto& [key, value] : handle.getDictAsMap()) entries.emplace_back(withoutSlash(key), PdfObj(value));
        return entries;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// walk uses this as the key of its visited set. The number is an address, so it is only meaningful
// while the object stays alive, and must not be stored beyond that.
std::optional<std::uintptr_t> objectIdentity(const PdfObj& object) {
    try {
        if (!object.type()) return std::nullopt;
        // The resolved object itself: a reference and the object it names
        // share it, and so do two fetches of one direct dictionary, which an
        // object number alone cannot tell apart.
        QPDFObjectHandle handle = object.handle();
        const auto pointer = handle.getObjectPtr();
        if (pointer == nullptr) return std::nullopt;
        return reinterpret_cast<std::uintptr_t>(pointer);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace media_compression::pdfmodel
