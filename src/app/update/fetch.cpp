/*
 * Downloads one URL over HTTPS into memory with libcurl and refuses a body past a byte limit.
 * fetch configures an easy handle, points the write callback at a Transfer record on its own
 * stack, and runs the request synchronously. receive appends each chunk to that record, reports
 * progress through the optional callback, and flags an oversized body by returning 0. Once libcurl
 * returns, fetch turns the flag, the libcurl code or the error buffer into a failure text, or else
 * returns the HTTP status with the body.
 */
#include "app/update/fetch.hpp"

#include <curl/curl.h>

#include <memory>

namespace app::update {
namespace {

// State shared by fetch and receive for one request; it lives on fetch's stack, so libcurl's
// pointer to it is valid only while curl_easy_perform runs.
struct Transfer {
    CURL* handle;
    const FetchLimits* limits;
    const OnChunk* on_chunk;
    std::string body;
    bool too_large = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Counts the body already held plus this chunk, so the cap holds even when no length was
    // announced; with max_bytes 1000 and 900 held, a 200-byte chunk is refused.
    if (transfer->body.size() + length > transfer->limits->max_bytes) {
        transfer->too_large = true;
        return 0;  // ends the transfer
    }
    transfer->body.append(data, length);
    if (*transfer->on_chunk) {
        curl_off_t announced = -1;
        // announced stays -1 when the server gave no length, and that becomes nullopt for the
        // callback.
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        (*transfer->on_chunk)(length, announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt);
    }
    return length;
}

bool curl_ready() {
    // A function-local static is initialised once and thread-safely, so a failed init is
    // remembered and every later call reports it too.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

}  // namespace

common::Result<Fetched> fetch(const std::string& url, const FetchLimits& limits, const OnChunk& on_chunk) {
    if (!curl_ready()) return common::fail("the network library could not start");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return common::fail("the network library could not start");
    CURL* h = handle.get();
    Transfer transfer{h, &limits, &on_chunk, {}};
    // libcurl writes its message here during the transfer; an empty first byte means it wrote
    // none.
    char error[CURL_ERROR_SIZE] = "";
    // Rounds up to whole seconds, so 1500 ms becomes 2 s and 1 ms becomes 1 s rather than 0.
    const auto seconds = [](std::chrono::milliseconds d) { return static_cast<long>((d.count() + 999) / 1000); };

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, limits.ca_file.c_str());
    // Refuses early when the announced length is too big; receive catches bodies that announce
    // nothing.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds(limits.connect_timeout));
    // Together with LOW_SPEED_TIME, under 1 byte per second for stall_timeout seconds ends the
    // transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds(limits.stall_timeout));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(h);
    // Checked before the libcurl code, because returning 0 from receive makes libcurl report a
    // generic write error.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return common::fail("the download is larger than " + std::to_string(limits.max_bytes) + " bytes");
    if (code != CURLE_OK) return common::fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
    Fetched fetched;
    // A finished request succeeds whatever its HTTP status, so callers must look at status
    // themselves.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &fetched.status);
    fetched.body = std::move(transfer.body);
    return fetched;
}

}  // namespace app::update
