/*
 * Builds the texts that tell a user which conversions a folder holds, and loads the one asked for.
 * The listing and the error of a failed lookup both write a pair through pair_text, so they show
 * it alike. A lookup tries the load first and scans the folder only after ENOENT, to name the
 * alternatives.
 */
#include "modules.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace icvconv {

namespace {

std::string pair_text(const icv::ConversionName& c) { return c.from + " -> " + c.to; }

std::string joined(std::span<const std::string_view> names) {
    std::string text;
    for (std::string_view n : names) text += (text.empty() ? "" : ", ") + std::string(n);
    return text;
}

}  // namespace

std::string conversion_listing(const std::filesystem::path& dir, const std::vector<icv::ConversionName>& found) {
    std::string text = "Conversions in " + dir.string() + ":\n";
    // An encoding can occur in several pairs; the set keeps it once and in sorted order.
    std::set<std::string> names;
    for (const icv::ConversionName& c : found) {
        text += "  " + pair_text(c) + "\n";
        names.insert(c.from);
        names.insert(c.to);
    }
    std::size_t width = 0;
    // The longest name sets the column. With BIG5 and UTF-8 width is 5, so BIG5 gets 5 - 4 + 2 = 3
    // spaces and UTF-8 gets 2.
    for (const std::string& n : names) width = std::max(width, n.size());
    text += "Encoding names, in any case, with their aliases:\n";
    for (const std::string& n : names) {
        std::string aliases = joined(icv::encoding_aliases(n));
        std::string line = "  " + n;
        if (!aliases.empty()) line += std::string(width - n.size() + 2, ' ') + aliases;
        text += line + "\n";
    }
    return text;
}

icv::Result<icv::Module> find_module(const std::filesystem::path& dir, std::string_view from, std::string_view to) {
    auto module = icv::Module::load(dir, from, to);
    // Only ENOENT leads to the list of alternatives; another failure keeps its own code and
    // message.
    if (module || module.error().code != ENOENT) return module;
    const std::string wanted =
        "no conversion from " + std::string(from) + " to " + std::string(to) + " in " + dir.string() + " (no file " +
        icv::module_file_name(icv::canonical_encoding_name(from), icv::canonical_encoding_name(to)) + ")";
    auto found = icv::list_conversions(dir);
    if (!found) return icv::Error{ENOENT, wanted + "; " + found.error().message + "; -M DIR looks elsewhere"};
    if (found->empty()) return icv::Error{ENOENT, wanted + "; it holds no modules at all; -M DIR looks elsewhere"};
    std::string offer;
    for (const icv::ConversionName& c : *found) offer += (offer.empty() ? "" : ", ") + pair_text(c);
    return icv::Error{ENOENT,
                      wanted + "; on offer: " + offer + " (-l shows their other names; -M DIR looks elsewhere)"};
}

}  // namespace icvconv
