// Sending one outbound custom message: the template expanded with the
// current entry values and the send time, published on its topic.
//
// Called on the custom message task (customize_task.h) and by tests. Reads
// the mapping table (fixed after start-up) and decodes its entries
// (customize_value.h); topic and content are borrowed for the call.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <optional>
#include <string>

// The largest message a template may expand to. A longer one (entry values
// that hold further keywords can make a text grow without end) is dropped
// with "[mqtt cust] customize_msg_send(<topic>): message longer than <n>
// bytes, dropped".
inline constexpr std::size_t CUSTOM_MESSAGE_MAX = 1024 * 1024;

// Logs "[mqtt cust] pre-send(<topic>): length=<template length>", expands
// the template, logs "[mqtt cust] send(<topic>): length=<length>" and
// publishes the text with send_message (QoS and retain as configured).
//
// Expansion: while the text still holds a "%", each read entry (function
// code 1 to 4), in table order, has every occurrence of its keyword "%" +
// name + "%" replaced by its value text (build_customize_value), each
// replacement logged as "[mqtt cust] [mb_id <id>] topic:<topic>,
// name:<name>(<keyword>), mqtt(<MQTT type>)=<value>"; the first of several
// entries with one name takes every occurrence. With logging on, every
// entry reached is decoded (its decoder lines show) even when the text does
// not hold its keyword. Then, if a "%" is left, "%ryx_time%" and
// "%ryx_epoch_time%" give the send time. Any other "%" stays as it is.
//
// Nothing is sent, without a line, when an entry whose keyword the text
// holds has no value text that may stand there (a Float that is not finite,
// a String array of coils); or when memory runs out (logged). An empty topic
// or template logs "[mqtt cust] customize_msg_send : topic is null" or
// "... content is null" and sends nothing.
void customize_msg_send(const char *topic, const char *content) noexcept;

// The expansion alone: the text customize_msg_send would publish on topic
// (topic appears only in log lines), or nothing when the message is dropped.
// when: the time for the time keywords; null takes the current time once the
// entries are done. Nothing for a null topic or content.
std::optional<std::string> customize_msg_expand(const char *topic, const char *content,
                                                const timeval *when) noexcept;
