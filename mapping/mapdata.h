// The mapping table: one mapdata_entry per accepted line of the CSV mapping
// file, kept as a singly linked list in file order, and its three listings.
//
// Threads: the table is built by mapdata_init on the main thread before any
// other thread starts and freed by mapdata_free at shutdown after they have
// stopped. In between, the list links and the configuration fields are
// read-only and shared without a lock; the runtime fields are working storage
// of the polling engine and the publishers, which guard them themselves.
//
// Ownership: the table owns its entries; everything else (device list, topic
// list, queued writes) borrows pointers into them, valid until mapdata_free.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/data_types.h"
#include "mapping/entry_attachment.h"
#include "mapping/entry_bytes.h"
#include "mapping/entry_text.h"
#include "mapping/entry_texts.h"

struct modbus_ctx;

// topic and name keep MAPDATA_TEXT_SIZE - 1 bytes at most
inline constexpr std::size_t MAPDATA_TEXT_SIZE = 512;
static_assert(dravink::entry_text::max_length == MAPDATA_TEXT_SIZE - 1);
inline constexpr std::size_t MBDEVICE_TEXT_SIZE = 32;  // ip, port_name, device
inline constexpr std::size_t MAPDATA_VALUE_SIZE = 64;  // raw and value bytes
inline constexpr std::size_t MAPDATA_RAW_ARRAY_SIZE = dravink::entry_bytes::max_size;
inline constexpr int MAPDATA_EXT_COUNT = dravink::entry_texts::count;
inline constexpr std::int32_t MAPDATA_MAX_ENTRIES = 500;
inline constexpr std::size_t MAPDATA_LINE_SIZE = 4098;  // CSV read buffer

// Word order codes.
inline constexpr std::int32_t WORD_ORDER_NONE = 0;
inline constexpr std::int32_t WORD_ORDER_WORD = 1;
inline constexpr std::int32_t WORD_ORDER_DOUBLE_WORD = 2;
inline constexpr std::int32_t WORD_ORDER_DWORD_FRAME = 3;
inline constexpr std::int32_t WORD_ORDER_QUAD_WORD = 4;

// The device address of an entry (CSV columns 2 to 4). The sub-record of the
// first entry with a given address doubles as the engine's device record;
// only there are ctx, connected, next_connect_time and next_device used.
struct mbdevice {
    std::uint8_t is_tcp;
    char ip[MBDEVICE_TEXT_SIZE];
    std::uint32_t tcp_port;
    std::int32_t serial_index;  // 0 Expansion Port1, 1 Expansion Port2, 2 USB Port
    char port_name[MBDEVICE_TEXT_SIZE];
    char device[MBDEVICE_TEXT_SIZE];
    std::uint8_t rtu;  // 1 RTU, 0 ASCII
    std::uint32_t slave_id;
    std::uint32_t response_timeout;  // ms, set by the engine start
    modbus_ctx *ctx;                 // owned by the poll thread
    std::uint8_t connected;
    std::int64_t next_connect_time;  // seconds
    mbdevice *next_device;
};

// The serial framing's name in listings and log lines: "RTU" or "ASCII".
inline const char *mbdevice_framing_name(const mbdevice &dev) noexcept {
    return dev.rtu ? "RTU" : "ASCII";
}

// The decoded value, in the form of the entry's MQTT data type.
// The text member comes first so that value-initialising an entry zeroes
// every byte of the union, not only its first member.
union mapdata_value {
    char text[MAPDATA_VALUE_SIZE + 2];  // the last two bytes stay zero
    std::uint8_t flag;
    std::int64_t i64;
    std::uint64_t u64;
    double f64;
};

namespace dravink {

// Guards an entry's stored read data (raw, raw_array, poll_time) between the
// poll thread, which stores it, and threads that read it while polling goes
// on (the custom message task takes a copy through dravink::entry_snapshot in
// engine/entry_snapshot.h). A leaf lock: nothing else is locked while it is
// held. Copying an entry gives the copy a fresh, unlocked mutex.
struct entry_data_lock {
    mutable std::mutex mutex;

    entry_data_lock() = default;
    entry_data_lock(const entry_data_lock &) noexcept {}
    entry_data_lock &operator=(const entry_data_lock &) noexcept { return *this; }
};

}  // namespace dravink

// What the poll thread keeps of an on-change entry's last publish, for its
// deadband and heartbeat (engine/change_rule.h). Written and read by the poll
// thread only; the custom message task never looks at it.
struct mapdata_published {
    std::int64_t last_us;  // monotonic: start of the read last published (or of
                           // the first read while none was); 0 before any read
    std::int64_t read_us;  // monotonic: start of the last stored read
    bool valid;            // reference holds the read data last published
    // The read data last published: the first 8 bytes of raw for a single
    // value, the elements' bytes of raw_array for an array. Sized once at
    // engine start, and only for entries with a deadband.
    std::vector<std::uint8_t> reference;
};

struct mapdata_entry {
    mapdata_entry *next;
    std::int32_t id;  // 0-based among the accepted lines, in file order
    std::int32_t data_type;
    std::int32_t word_order;
    std::uint8_t nibble_swap;
    dravink::entry_text topic;  // column 0
    dravink::entry_text name;   // column 1
    dravink::entry_texts ext;   // columns 16, 17, 20 to 27
    mapdata_value value;        // runtime
    std::uint32_t fc;
    std::int32_t address;  // 1-based, as written
    std::int32_t data_length;
    std::int32_t count;
    std::uint32_t poll_interval;  // ms
    std::uint8_t publish_on_change;
    std::uint8_t last_exception;                          // runtime, 0 = none
    alignas(8) std::uint8_t raw[MAPDATA_VALUE_SIZE + 2];  // runtime; the 16-bit tail stays zero
    dravink::entry_bytes raw_array;  // runtime contents, sized at load (mapdata_size_storage)
    struct mbdevice mbdevice;
    timeval next_poll_time;  // runtime
    std::int32_t mqtt_type;
    double multiplier;  // never 0
    double offset;
    std::uint8_t group_pending;     // runtime
    std::uint32_t group;            // 0: published alone; 1 to 500: group number
    std::int32_t group_interval;    // s
    std::uint32_t group_countdown;  // runtime, s
    timeval poll_time;              // runtime

    dravink::entry_data_lock data_lock;      // runtime: see entry_data_lock
    dravink::entry_attachment last_message;  // runtime, the publisher's (poll thread)

    // With publish on change: a new value is published only when it moved by
    // at least deadband (column 28, in the published unit; 0: every change of
    // the read data), and is published again unchanged after heartbeat
    // seconds without a publish (column 29; 0: never).
    double deadband;
    std::uint32_t heartbeat;
    mapdata_published published;  // runtime, poll thread only
    // Runtime: whether the entry's values are stale (its latest read failed,
    // or its device is not connected), written by the thread that polls it
    // and read by the custom message task (engine/entry_snapshot.h); and
    // whether the custom message task has said so (that task only).
    std::uint8_t read_failed;
    std::uint8_t stale_said;
};

// The table, in file order. Written only on the main thread (see above).
extern mapdata_entry *mapdata_head;
extern mapdata_entry *mapdata_tail;
extern std::int32_t mapdata_count;

// Start-up step of main: loads the table and writes its listings. With a null
// csv_path the listing files that have a path are deleted and a notice says
// that nothing is polled. Otherwise logs "[csv] parser %s", reads the CSV
// file (do_readcsv), prints the console listing and writes the map file and
// the extended map file, each only when its path is given (a notice names a
// listing left out); with an empty table the map file is then deleted.
void mapdata_init(const char *csv_path, const char *map_path, const char *ex_map_path);

// Appends the accepted lines of the CSV file at path to the table (at most
// MAPDATA_MAX_ENTRIES in all) and logs "[csv] line=%d, active=%d", then, when
// good lines did not fit, "[csv] %d good lines left out: the table holds %d
// entries". Lines that separate their columns with ';' are dropped, said in
// one notice for the file ("[csv] <path>: the mapping file separates columns
// with ';'; dravink reads ',': N lines dropped, the first line F"). A UTF-8 byte-order mark before
// the first line is skipped. A null path, a file that cannot be opened or a directory leaves the
// table as it was, without a message; a path that is no regular file (a FIFO, /dev/zero), a file
// above INPUT_FILE_MAX bytes or UTF-16 text also leaves it, with a line "[csv] <path> <why>: no
// mapping entries loaded" in the log (on stderr when logging is off). Never blocks on the path.
// Stops early, keeping what it read, when an entry cannot be allocated.
void do_readcsv(const char *path);

// What the reader makes of one line of the file, for the configuration
// checker: the column that drops it (with the field as written and the
// reason), or the fields it keeps but replaces with a default.
struct mapdata_column_note {
    int column = -1;
    std::string value;
    std::string reason;
};
struct mapdata_line_report {
    mapdata_column_note drop;  // column -1: the line is accepted
    std::vector<mapdata_column_note> defaults;
};

// Why a line written with ';' between its columns is dropped.
inline constexpr const char *MAPDATA_SEMICOLON_REASON =
    "the mapping file separates columns with ';'; dravink reads ','";

// Whether the line (up to its terminating zero) separates its columns with
// ';', as spreadsheets set to many locales save a CSV file: no ',' outside
// double quotes, and enough ';' outside them for the columns up to the
// function code. Such a line would read as one long topic and nothing else:
// it is dropped with MAPDATA_SEMICOLON_REASON. Any thread; pure.
bool mapdata_semicolon_line(const char *line) noexcept;

// Parses one line (up to its terminating zero) into a zero-filled entry as
// do_readcsv does; true when it is accepted. With a report, says why not and
// which fields took a default. Any thread; touches nothing but its arguments.
bool mapdata_check_line(const char *line, mapdata_entry *entry, mapdata_line_report *report);

// Whether the line number dropped as report says is a heading line: the
// first line, dropped at its device column (a column name is no address).
// Such a line is meant to be dropped. Any thread; pure.
inline bool mapdata_heading_drop(int number, const mapdata_line_report &report) noexcept {
    return number == 1 && report.drop.column == 2;
}

// Calls on_line(number from 1, text) for each line of the CSV file at path as
// do_readcsv reads it (the byte-order mark of the first line left out), until
// on_line returns false; a line longer than MAPDATA_LINE_SIZE - 1 bytes
// before its line feed is dropped whole and given to on_long(number) instead
// (when set). Returns false, with the reason in *why, when the file cannot be
// read.
bool mapdata_scan_lines(const char *path, const std::function<bool(int, const char *)> &on_line,
                        std::string *why, const std::function<void(int)> &on_long = {});

// Items (coils, inputs or registers) one read of the entry asks for: its
// registers per value times its value count, at most what one request
// carries (2000 bits, 125 registers); 0 when that product is not positive.
std::int64_t mapdata_read_items(const mapdata_entry &entry) noexcept;

// Sizes the entry's raw_array to the bytes one read stores (one per bit,
// two per register; none for a single value). The reader does it for every
// entry it keeps; code that builds entries itself calls it once the columns
// are set. False when the block cannot be allocated.
bool mapdata_size_storage(mapdata_entry &entry) noexcept;

bool mapdata_is_empty();

// Frees every entry from the head; afterwards the table is empty.
void mapdata_free();

// The console listing (standard error, separators on standard output; each
// block flushed) and the two listing files. A file that cannot be created is
// skipped silently.
void mapdata_print();
void mapdata_write_map(const char *path);
void mapdata_write_ex_map(const char *path);

// Data type names as accepted in the CSV file ("Unsigned Integer", ...),
// compared ignoring case. Stores the code and returns true, or returns false
// (code untouched) for a null or unknown text.
bool mapdata_parse_type(const char *text, std::int32_t *code);
bool mapdata_parse_type(std::string_view text, std::int32_t *code);
// Word order names as accepted in the CSV file, likewise.
bool mapdata_parse_word_order(const char *text, std::int32_t *code);
bool mapdata_parse_word_order(std::string_view text, std::int32_t *code);

// The accepted data type or word order name nearest to a text that is none
// ("Unsigned-Integer": "Unsigned Integer"), when one is near enough to be
// what was meant (config/nearest_name.h); nothing otherwise.
std::optional<std::string> mapdata_nearest_type(std::string_view text);
std::optional<std::string> mapdata_nearest_word_order(std::string_view text);
// Listing names ("Unsigned-Integer", "Double-Word", ...); "Unknown" for a code
// outside the tables. Static texts.
const char *mapdata_type_listing_name(std::int32_t code);
const char *mapdata_word_order_listing_name(std::int32_t code);
// The first spelling the CSV file accepts for a word order ("Double Word -
// Frame"), to be written back into column 9; "Unknown" outside the codes.
const char *mapdata_word_order_csv_name(std::int32_t code);

// Whether values of this MQTT data type are published as numbers, which a
// deadband can act on (mapping/data_types.h).
inline bool mapdata_numeric_type(std::int32_t code) noexcept {
    return dravink::data_type_numeric(code);
}
