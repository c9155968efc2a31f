// The mapping table the write and custom message targets run against, loaded
// once from CSV text through the real reader: entries of every data type,
// word order and write function code, single values and arrays.
//
// Called from LLVMFuzzerInitialize, before any input; the table then stays.
#pragma once

namespace dravink::fuzz {

// Loads the table (the text is written to a memory file and read with
// do_readcsv) and turns logging on without a logger, so that every log line
// is formatted and escaped as in the daemon, then dropped.
void load_fixture_table();

}  // namespace dravink::fuzz
