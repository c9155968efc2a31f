// Working storage that a layer above the mapping keeps with one entry (the
// publisher's last message of the entry): released with the entry, never
// shared by a copy of it, whose attachment starts empty.
//
// Thread: the layer that attaches it is its only user (the poll thread for
// the publisher); the entry's owner releases it when the entry is freed,
// after every thread stopped.
#pragma once

namespace dravink {

class entry_attachment {
  public:
    using release_fn = void (*)(void *) noexcept;

    entry_attachment() noexcept = default;
    entry_attachment(const entry_attachment &) noexcept {}
    entry_attachment &operator=(const entry_attachment &other) noexcept {
        if (this != &other) reset();
        return *this;
    }
    ~entry_attachment() { reset(); }

    void *get() const noexcept { return data_; }

    // Releases what is attached, then attaches data with its release
    // function (none for a null data).
    void reset(void *data = nullptr, release_fn release = nullptr) noexcept {
        if (data_ && release_) release_(data_);
        data_ = data;
        release_ = data ? release : nullptr;
    }

  private:
    void *data_ = nullptr;
    release_fn release_ = nullptr;
};

}  // namespace dravink
