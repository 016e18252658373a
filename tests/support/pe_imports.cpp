#include "pe_imports.h"

#include <cstdint>
#include <optional>

// The layout as Microsoft's "PE Format" documentation gives it: the MS-DOS stub's e_lfanew, the
// COFF file header, the optional header's data directories (1: import table, 13: delay import
// descriptor), the section table, the import directory table (20-byte entries) and the delay
// load directory table (32-byte entries), each ended by an entry of zeros.
namespace lumotra::test {

namespace {

constexpr std::size_t max_name = 260;     // longer than any DLL name the loader takes
constexpr std::size_t max_sections = 96;  // the loader's own limit
constexpr std::size_t max_entries = 4096; // far more DLLs than any image names

class Image {
public:
    Image(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    std::optional<std::uint32_t> u16(std::size_t at) const { return read(at, 2); }
    std::optional<std::uint32_t> u32(std::size_t at) const { return read(at, 4); }
    std::optional<std::uint64_t> u64(std::size_t at) const {
        const auto low = read(at, 4), high = read(at + 4, 4);
        if (!low || !high)
            return std::nullopt;
        return std::uint64_t(*high) << 32 | *low;
    }
    bool holds(std::size_t at, std::size_t length) const {
        return at <= size_ && length <= size_ - at;
    }
    const unsigned char* at(std::size_t offset) const { return bytes_ + offset; }

private:
    std::optional<std::uint32_t> read(std::size_t at, std::size_t length) const {
        if (!holds(at, length))
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = length; i-- > 0;)
            value = value << 8 | bytes_[at + i];
        return value;
    }

    const unsigned char* bytes_;
    std::size_t size_;
};

struct Section {
    std::uint32_t address = 0, virtual_size = 0, raw_size = 0, raw_offset = 0;
};

// Where in the file the bytes at an address of the loaded image lie, and how many of them
// the file holds from there: only a section's raw data is the file's, the rest of it zeros.
struct Mapped {
    std::size_t offset = 0, length = 0;
};

std::optional<Mapped> file_bytes(const Image& image, const std::vector<Section>& sections,
                                 std::uint32_t rva) {
    for (const Section& s : sections) {
        const std::uint32_t raw =
            std::min(s.raw_size, s.virtual_size ? s.virtual_size : s.raw_size);
        if (rva >= s.address && rva - s.address < raw) {
            const std::size_t offset = std::size_t(s.raw_offset) + (rva - s.address);
            const std::size_t length = raw - (rva - s.address);
            if (!image.holds(offset, length))
                return std::nullopt;
            return Mapped{offset, length};
        }
    }
    return std::nullopt;
}

std::optional<std::string> name_at(const Image& image, const std::vector<Section>& sections,
                                   std::uint32_t rva) {
    const auto mapped = file_bytes(image, sections, rva);
    if (!mapped)
        return std::nullopt;
    const unsigned char* p = image.at(mapped->offset);
    for (std::size_t i = 0; i < mapped->length && i < max_name; ++i) {
        if (p[i] == 0)
            return i == 0 ? std::nullopt : std::optional<std::string>(std::string(p, p + i));
    }
    return std::nullopt; // no end within the section, or longer than any DLL name
}

// The names of a directory table of `entry` bytes per entry whose name lies at `name_field`,
// up to its entry of zeros. `base` is taken off a name's address when `is_address` says the
// entry gives the name as an address in memory (delay-load entries of the oldest linkers).
template <typename IsAddress>
std::optional<std::vector<std::string>>
directory_names(const Image& image, const std::vector<Section>& sections, std::uint32_t rva,
                std::size_t entry, std::size_t name_field, std::uint64_t base, IsAddress is_address,
                std::string& fault) {
    std::vector<std::string> names;
    const auto mapped = file_bytes(image, sections, rva);
    if (!mapped) {
        fault = "the directory lies outside the file's sections";
        return std::nullopt;
    }
    for (std::size_t i = 0;; ++i) {
        if (i == max_entries || (i + 1) * entry > mapped->length) {
            fault = "the directory has no entry of zeros within its section";
            return std::nullopt;
        }
        const unsigned char* e = image.at(mapped->offset + i * entry);
        bool zero = true;
        for (std::size_t k = 0; k < entry; ++k)
            zero = zero && e[k] == 0;
        if (zero)
            return names;
        const std::size_t field = mapped->offset + i * entry;
        std::uint64_t name = *image.u32(field + name_field);
        if (is_address(field)) {
            if (name < base || name - base > UINT32_MAX) {
                fault = "a delay-load entry names its DLL at an address outside the image";
                return std::nullopt;
            }
            name -= base;
        }
        const auto text = name_at(image, sections, std::uint32_t(name));
        if (!text) {
            fault = "an entry's DLL name is outside the file or has no end";
            return std::nullopt;
        }
        names.push_back(*text);
    }
}

} // namespace

Pe_imports pe_imports(const unsigned char* bytes, std::size_t size) {
    Pe_imports out;
    const Image image(bytes, size);
    auto fail = [&out](const char* why) {
        out.fault = why;
        out.loaded.clear();
        out.delayed.clear();
        return out;
    };
    if (image.u16(0) != 0x5A4D) // "MZ"
        return fail("no MS-DOS header");
    const auto pe = image.u32(0x3C);
    if (!pe || image.u32(*pe) != 0x00004550) // "PE\0\0"
        return fail("no PE signature where the MS-DOS header points");
    const std::size_t coff = std::size_t(*pe) + 4;
    const auto section_count = image.u16(coff + 2);
    const auto optional_size = image.u16(coff + 16);
    if (!section_count || !optional_size)
        return fail("the COFF header is cut short");
    if (*section_count > max_sections)
        return fail("more sections than the loader takes");
    const std::size_t optional = coff + 20;
    const auto magic = image.u16(optional);
    if (magic != 0x20B && magic != 0x10B)
        return fail("neither a PE32 nor a PE32+ optional header");
    const bool plus = magic == 0x20B;
    const std::size_t directories = optional + (plus ? 112 : 96);
    const auto count = image.u32(directories - 4);
    const std::optional<std::uint64_t> base =
        plus ? image.u64(optional + 24)
             : std::optional<std::uint64_t>(image.u32(optional + 28).value_or(0));
    if (!count || !base || !image.holds(optional, *optional_size) ||
        directories - optional > *optional_size ||
        std::min<std::uint64_t>(*count, 16) * 8 > *optional_size - (directories - optional))
        return fail("the optional header is cut short");

    std::vector<Section> sections;
    const std::size_t table = optional + *optional_size;
    for (std::size_t i = 0; i < *section_count; ++i) {
        const std::size_t s = table + i * 40;
        if (!image.holds(s, 40))
            return fail("the section table is cut short");
        sections.push_back(
            {*image.u32(s + 12), *image.u32(s + 8), *image.u32(s + 16), *image.u32(s + 20)});
    }

    auto directory = [&](std::uint32_t index) -> std::pair<std::uint32_t, std::uint32_t> {
        if (index >= *count)
            return {0, 0};
        return {*image.u32(directories + index * 8), *image.u32(directories + index * 8 + 4)};
    };
    const auto never = [](std::size_t) { return false; };
    // An old delay-load entry (attribute bit 0 clear) holds addresses, not RVAs.
    const auto old_entry = [&image](std::size_t at) { return (*image.u32(at) & 1) == 0; };
    if (const auto [rva, length] = directory(1); rva != 0 || length != 0) {
        auto names = directory_names(image, sections, rva, 20, 12, 0, never, out.fault);
        if (!names)
            return fail(("import directory: " + out.fault).c_str());
        out.loaded = std::move(*names);
    }
    if (const auto [rva, length] = directory(13); rva != 0 || length != 0) {
        auto names = directory_names(image, sections, rva, 32, 4, *base, old_entry, out.fault);
        if (!names)
            return fail(("delay-load directory: " + out.fault).c_str());
        out.delayed = std::move(*names);
    }
    return out;
}

} // namespace lumotra::test
