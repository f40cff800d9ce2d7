/*
 * Tests how resolve_asset picks an embedded file for a request and decompresses it, and how
 * media_type chooses a type. It also checks that the build step's embedded table matches the
 * exported files on disk. Test tables are built from path-to-content maps by Brotli-compressing
 * each content and keeping its original size, and resolve_asset receives them as spans of
 * EmbeddedFile.
 */
#include "config/assets.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/embedded_files.hpp"

namespace {

// Sizes the buffer from the encoder's worst-case bound, compresses at quality 5, and then shrinks
// the buffer to the size the encoder wrote back.
std::string brotli(std::string_view data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A small export of the interface, packed like the build step packs it.
class Table {
public:
    // packed_ is filled completely before files_ is built from its elements, so packed_ does not
    // reallocate after files_ entries have been made from it.
    explicit Table(std::map<std::string, std::string> contents) {
        for (auto& [path, bytes] : contents) packed_.emplace_back(path, bytes.size(), brotli(bytes));
        for (auto& [path, size, data] : packed_) files_.push_back({path, size, data});
    }
    std::span<const app::EmbeddedFile> files() const { return files_; }

private:
    std::vector<std::tuple<std::string, std::size_t, std::string>> packed_;
    std::vector<app::EmbeddedFile> files_;
};

// Built once, on first use. It holds both /404.html and /404/index.html, and both /docs.html and
// /docs/index.html, so the cases can show which lookup wins.
const Table& site() {
    static const Table table({
        {"/404.html", "<!DOCTYPE html><title>not found</title>"},
        {"/404/index.html", "<!DOCTYPE html><title>not found</title>"},
        {"/about/index.html", "<html>about</html>"},
        {"/assets/app-1a2b.js", "export const x = 1;"},
        {"/assets/a b.css", "body{}"},
        {"/docs.html", "<html>docs</html>"},
        {"/docs/index.html", "<html>docs folder</html>"},
        {"/index.html", "<!doctype html><title>Quorvane SQL</title>"},
        {"/empty.txt", ""},
    });
    return table;
}

TEST(ResolveAsset, FollowsTheLookupOrder) {
    struct Case {
        const char* request;
        const char* served;
    };
    // The cases show the lookup order. The query and fragment are cut off and escapes are decoded,
    // then the exact path, then path plus .html, then path plus /index.html, and finally
    // /index.html for anything unmatched. For example, /docs finds /docs.html before
    // /docs/index.html, and /about ends at /about/index.html.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/404", "/404.html"},
        {"/404.html", "/404.html"},
        {"/about", "/about/index.html"},
        {"/docs", "/docs.html"},  // path + ".html" comes before path + "/index.html"
        {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
        {"/assets/app-1a2b.js?v=2#top", "/assets/app-1a2b.js"},
        {"/assets/a%20b.css", "/assets/a b.css"},
        {"/%61ssets/app-1a2b.js", "/assets/app-1a2b.js"},
        {"/nowhere/at/all", "/index.html"},
        {"/../index.html", "/index.html"},
        {"/empty.txt", "/empty.txt"},
    };
    for (const auto& c : cases) {
        auto asset = app::resolve_asset(site().files(), c.request);
        ASSERT_TRUE(asset) << c.request << ": " << asset.error();
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
}

TEST(ResolveAsset, ServesTheDecompressedContentWithItsMediaType) {
    auto script = app::resolve_asset(site().files(), "/assets/app-1a2b.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->bytes, "export const x = 1;");
    EXPECT_EQ(script->media_type, "text/javascript");

    // An unknown path falls back to the index page, served with that page's bytes and the
    // text/html type.
    auto page = app::resolve_asset(site().files(), "/unknown");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, "<!doctype html><title>Quorvane SQL</title>");
    EXPECT_EQ(page->media_type, "text/html");

    auto empty = app::resolve_asset(site().files(), "/empty.txt");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytes, "");
}

TEST(ResolveAsset, ATableWithoutIndexOrWithDamagedDataFails) {
    Table bare(std::map<std::string, std::string>{{"/a.js", "1"}});
    // Without /index.html there is nothing to fall back to, so an unmatched path fails.
    EXPECT_FALSE(app::resolve_asset(bare.files(), "/b.js"));

    // The size says 10, but the bytes are not Brotli data, so decompression fails and the error
    // names the file.
    app::EmbeddedFile damaged[] = {{"/index.html", 10, "not brotli"}};
    auto answer = app::resolve_asset(damaged, "/");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The embedded file /index.html is damaged.");
}

TEST(MediaType, FromTheExtensionThenFromTheContent) {
    struct Case {
        const char* path;
        std::string_view content;
        const char* type;
    };
    // The extension decides, ignoring case, as .JS shows. Only without a known extension is the
    // content examined, for example a PNG signature, or <!DOCTYPE after leading spaces. A name
    // starting with a dot has no extension, and content that matches nothing gets
    // application/octet-stream.
    const Case cases[] = {
        {"/index.html", "", "text/html"},
        {"/x/app.JS", "", "text/javascript"},
        {"/x/chunk.mjs", "", "text/javascript"},
        {"/style.css", "", "text/css"},
        {"/manifest.json", "", "application/json"},
        {"/icon.svg", "", "image/svg+xml"},
        {"/font.woff2", "", "font/woff2"},
        {"/favicon.ico", "", "image/vnd.microsoft.icon"},
        {"/picture", "\x89PNG\r\n\x1a\nrest", "image/png"},
        {"/404", "  <!DOCTYPE html><p>", "text/html"},
        {"/.html", "plain", "application/octet-stream"},  // a dot first is no extension
        {"/blob", std::string_view("\0\1\2", 3), "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::media_type(c.path, c.content), c.type) << c.path;
}

// The build step packs every file of the interface's export (or the placeholder page when
// there is none), byte for byte.
TEST(EmbeddedFiles, HoldEveryFileOfTheExport) {
    namespace fs = std::filesystem;
    fs::path root = QVSQL_SOURCE_DIR "/ui/dist";
    std::error_code ec;
    // The interface export is used when its folder exists and is not empty; otherwise the
    // placeholder folder is used.
    bool built = fs::is_directory(root, ec) && !fs::is_empty(root, ec);
    if (!built) root = QVSQL_SOURCE_DIR "/config/placeholder";

    std::vector<std::string> expected;
    // Each regular file's path relative to root, with forward slashes and a leading slash. The
    // embedded table must list exactly these paths, and in sorted order.
    for (auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) expected.push_back("/" + fs::relative(entry.path(), root).generic_string());
    std::sort(expected.begin(), expected.end());

    auto files = app::embedded_files();
    std::vector<std::string> actual;
    for (const auto& file : files) actual.emplace_back(file.path);
    ASSERT_EQ(actual, expected);
    ASSERT_TRUE(std::is_sorted(actual.begin(), actual.end()));

    // Each file must come back from resolve_asset under its own path, decompressed to exactly the
    // bytes on disk.
    for (const auto& path : expected) {
        std::ifstream in(root / path.substr(1), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto asset = app::resolve_asset(files, path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->path, path);
        EXPECT_EQ(asset->bytes, bytes) << path;
    }
}

}  // namespace
