/*
 * Wraps one libcurl download as an object that enforces a byte cap, a minimum average rate and an
 * optional overall deadline. create configures the handle and routes the write callback to receive
 * and the progress callback to pace, both with this object's address, so it is held in a
 * unique_ptr that keeps that address fixed. receive writes each chunk to the given descriptor or
 * into memory and counts bytes. After the handle has run, finish turns the flags set by the
 * callbacks and the libcurl code into one result.
 */
#include "app/update/transfer.hpp"

#include "common/fd.hpp"

namespace app::update {

bool network_ready() {
    // Initialised once; a failure is remembered for every later call.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The rate clock starts here, so any wait between create and running the handle counts as elapsed
// time.
Transfer::Transfer(const TransferRules& rules, std::optional<int> file, OnChunk on_chunk)
    : rules_(rules), file_(file), on_chunk_(std::move(on_chunk)), started_(std::chrono::steady_clock::now()) {}

Transfer::~Transfer() {
    // handle_ is null when curl_easy_init failed.
    if (handle_) curl_easy_cleanup(handle_);
}

common::Result<std::unique_ptr<Transfer>> Transfer::create(const std::string& url, const TransferRules& rules,
                                                           std::optional<int> file, OnChunk on_chunk) {
    if (!network_ready()) return common::fail("the network library could not start");
    // The constructor is private, hence new rather than make_unique.
    std::unique_ptr<Transfer> transfer(new Transfer(rules, file, std::move(on_chunk)));
    CURL* h = transfer->handle_ = curl_easy_init();
    // Returning here destroys the Transfer, and with it nothing needs cleaning.
    if (!h) return common::fail("the network library could not start");
    const auto seconds = [](std::chrono::milliseconds d) { return static_cast<long>((d.count() + 999) / 1000); };

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->error_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!rules.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, rules.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.max_bytes));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds(rules.connect_timeout));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds(rules.stall_timeout));
    // A deadline of zero or less sets no overall time limit.
    if (rules.deadline.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(rules.deadline.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get());
    // libcurl calls this about once a second even while nothing arrives.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, pace);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, transfer.get());
    // 0 switches the progress callback on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    return transfer;
}

std::size_t Transfer::receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // received_ counts bytes in both modes, since body_ stays empty when writing to a descriptor.
    if (self->received_ + length > self->rules_.max_bytes) {
        self->too_large_ = true;
        return 0;  // ends the transfer
    }
    if (self->file_) {
        if (auto written = common::write_all(*self->file_, {data, length}); !written) {
            self->write_error_ = std::move(written.error());
            // Returning 0 makes libcurl end the transfer; finish reports the saved error.
            return 0;
        }
    } else {
        self->body_.append(data, length);
    }
    // Counted only once the chunk is stored.
    self->received_ += length;
    if (self->on_chunk_) {
        curl_off_t announced = -1;
        curl_easy_getinfo(self->handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        self->on_chunk_(length, announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt);
    }
    return length;
}

int Transfer::pace(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(user);
    // A min_rate of 0 disables the rate check.
    if (self->rules_.min_rate == 0) return 0;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         self->started_);
    // No judgement during the grace period, so connection setup alone cannot fail it.
    if (elapsed < self->rules_.rate_grace) return 0;
    // Average over the whole transfer: a slow start may be made up later, a trickle never.
    const auto expected = self->rules_.min_rate * static_cast<std::uint64_t>(elapsed.count()) / 1000;
    if (self->received_ >= expected) return 0;
    self->too_slow_ = true;
    return 1;  // ends the transfer
}

// The flags are checked before the code because each of them makes libcurl return a less specific
// error.
common::Result<Fetched> Transfer::finish(CURLcode code) {
    if (too_large_ || code == CURLE_FILESIZE_EXCEEDED)
        return common::fail("the download is larger than " + std::to_string(rules_.max_bytes) + " bytes");
    if (too_slow_)
        return common::fail("the download was slower than " + std::to_string(rules_.min_rate) +
                            " bytes per second on average");
    if (!write_error_.empty()) return common::fail("the download could not be saved: " + write_error_);
    if (code != CURLE_OK) return common::fail(error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code)));
    Fetched fetched;
    // The HTTP status is read only after a successful transfer, and any status is returned.
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &fetched.status);
    // Empty when the download went to a descriptor.
    fetched.body = std::move(body_);
    return fetched;
}

}  // namespace app::update
