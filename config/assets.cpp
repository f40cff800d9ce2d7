/*
 * Serves the embedded interface files. resolve_asset strips the query and fragment,
 * percent-decodes the path and tries up to four table paths in order. find binary-searches the
 * path-sorted table for each one, and unpack decompresses the brotli stream into a buffer of the
 * recorded size. media_type then names the type from the answering path's extension or, failing
 * that, from the content's first bytes. The first candidate found decides the answer, whether it
 * unpacks or not.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "common/url.hpp"

namespace app {

namespace {

// Binary search with lower_bound, so files must be sorted by path; it returns the entry, whose
// views point into the table, or nothing when the first path not below the key differs from it.
std::optional<EmbeddedFile> find(std::span<const EmbeddedFile> files, std::string_view path) {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    if (it == files.end() || it->path != path) return std::nullopt;
    return *it;
}

common::Result<std::string> unpack(const EmbeddedFile& file) {
    // The buffer is sized to the recorded decompressed size; a stream that does not decode, or
    // decodes to a different length, is reported as a damaged file.
    std::string bytes(file.size, '\0');
    size_t size = bytes.size();
    auto status = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()),
                                          &size, reinterpret_cast<uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
        return common::fail("The embedded file " + std::string(file.path) + " is damaged.");
    return bytes;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string media_type(std::string_view path, std::string_view content) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> by_extension{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"txt", "text/plain"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
    }};
    // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // the name.
    auto name = path.substr(path.rfind('/') + 1);
    auto dot = name.rfind('.');
    std::string extension;
    // A dot at position 0, as in ".env", is not an extension, so such names fall through to the
    // content checks; "/assets/App.JS" yields "js" and so text/javascript.
    if (dot != std::string_view::npos && dot > 0)
        for (char c : name.substr(dot + 1)) extension.push_back(lower(c));
    for (const auto& [ext, type] : by_extension)
        if (ext == extension) return std::string(type);

    if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (content.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (content.starts_with("GIF87a") || content.starts_with("GIF89a")) return "image/gif";
    if (content.starts_with("wOF2")) return "font/woff2";
    if (content.starts_with("wOFF")) return "font/woff";
    if (content.starts_with(std::string_view("\0asm", 4))) return "application/wasm";
    std::string head;
    for (char c : content.substr(0, 64)) head.push_back(lower(c));
    auto start = head.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && (head.compare(start, 14, "<!doctype html") == 0 || head.compare(start, 5, "<html") == 0))
        return "text/html";
    return "application/octet-stream";
}

common::Result<Asset> resolve_asset(std::span<const EmbeddedFile> files, std::string_view request_path) {
    auto raw = request_path.substr(0, request_path.find_first_of("?#"));
    auto path = common::percent_decode(raw);
    while (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html"; the
    // last makes every unknown path answer with the start page, typed from its own ".html" name.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        auto file = find(files, candidate);
        if (!file) continue;
        auto bytes = unpack(*file);
        if (!bytes) return common::fail(bytes.error());
        auto type = media_type(candidate, *bytes);
        return Asset{candidate, std::move(*bytes), std::move(type)};
    }
    return common::fail("The interface has no index.html.");
}

}  // namespace app
