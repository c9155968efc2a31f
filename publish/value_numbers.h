// Values as JSON numbers (json_msg_value_number): the Unsigned-Integer,
// Unsigned-Long-Integer and Float values of the messages, which the JSON
// library holds as the strings "%u", "%lu" and "%f" give, go out without
// their quotes. Every other byte is the library's own dump (no flags): the
// same tree is built either way, only its serialisation differs, so a value
// keeps exactly the digits it had as a string ("230.100006" becomes
// 230.100006). A text that is not a JSON number (a Float that is not finite:
// "nan", "-inf") stays a string.
//
// The JSON library prints numbers of its own in its own way (17 significant
// digits, "1e+20") and has no value that is written as given, hence this
// writer.
//
// Called on the thread that publishes (the poll thread's hook and group
// check); no state of its own. The trees and texts are the caller's.
#pragma once

#include <jansson.h>

#include <span>
#include <string>
#include <string_view>

#include "base/json_owner.h"

namespace dravink {

// Whether text is a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
// Every finite "%f", "%u" and "%lu" text is one; "nan", "inf" and "" are not.
bool json_number_text(std::string_view text) noexcept;

// One entry's message object in a tree, and the value member in it whose
// number texts go out bare: a string, or an array whose string elements
// are. The reference to value keeps it alive, so a member that replaced it
// later (a custom key of the same name) can never be taken for it.
struct number_member {
    const json_t *object = nullptr;
    json_ptr value;
};

// Serialises root (an entry's object, or a group's array of them) into out,
// replacing what it held, as json_dumps(root, 0) would, except inside the
// value of members[i] (in the order the objects appear in the text): there a
// string whose text is a JSON number is written without quotes. False, with
// out unspecified, when memory runs out or root is null.
bool dump_with_numbers(const json_t *root, std::span<const number_member> members,
                       std::string &out) noexcept;

}  // namespace dravink
