// The shell command line of a direct method: the slot's script and the
// request's payload as its one argument.
//
// The payload comes from whoever may publish on the request topic, and the
// script runs as root, so the payload must reach the script as one unchanged
// argument and never be read as shell code: it is written as one
// single-quoted word, inside which the shell gives every character its
// literal meaning. A single quote cannot appear inside such a word, so each
// one is written as '\'' (close the word, an escaped quote, open a new word),
// which the shell joins back into one argument.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravink {

// Appends text to out as one single-quoted shell word. Throws std::bad_alloc
// when memory runs out.
void shell_quote_append(std::string &out, std::string_view text);

// The command line of the script of slot (0-based; the script number is
// slot + 1) with payload: "/tmp/dravink/script-<n>.sh '<payload>'". False
// when memory runs out.
bool direct_methods_command(std::uint32_t slot, std::string_view payload,
                            std::string &out) noexcept;

// The length direct_methods_command gives, counted without building it.
std::size_t direct_methods_command_size(std::uint32_t slot, std::string_view payload) noexcept;

// The longest single argument the system passes to a program, its zero byte
// included: the kernel's MAX_ARG_STRLEN, 32 pages (128 KiB with 4 KiB
// pages). The command line goes to the shell as one argument, so a longer
// one can never run.
std::size_t direct_methods_argument_max() noexcept;

// The longest payload any script can be given: one without single quotes
// for script 1, the shortest command line.
std::size_t direct_methods_payload_max() noexcept;

}  // namespace dravink
