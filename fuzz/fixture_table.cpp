/*
 * Supplies the fuzz targets with a fixed mapping table. The CSV text in kTable goes into a memory
 * file and through do_readcsv, so the entries are built by the real parser and not by hand.
 * load_fixture_table then checks the entry count and aborts if too few rows were accepted.
 */
#include "fuzz/fixture_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "fuzz/memory_file.h"
#include "mapping/mapdata.h"

namespace dravink::fuzz {
namespace {

// Topic, name, device, port, unit, function code, address, length#count,
// Modbus type, word order, nibble swap, MQTT type, multiplier, offset, poll
// interval, publish on change.
constexpr const char *kTable =
    "f/w,int,10.0.0.1,502,1,6,1,1,Integer,None,no,Integer,1,0,1000,no\n"
    "f/w,uint,10.0.0.1,502,1,6,2,1,Unsigned Integer,None,yes,Unsigned Integer,2,1,1000,no\n"
    "f/w,long,10.0.0.1,502,1,16,3,2,Long Integer,Word,no,Long Integer,1,0,1000,no\n"
    "f/w,ulong,10.0.0.1,502,1,16,5,4,Unsigned Long Integer,Quad Word,no,Unsigned Long "
    "Integer,0.5,3,1000,no\n"
    "f/w,float,10.0.0.1,502,1,16,9,2,Float,Double Word,no,Float,0.1,-4,1000,no\n"
    "f/w,double,10.0.0.1,502,1,16,11,4,Float,DWord-Frame,no,Float,1,0,1000,no\n"
    "f/w,text,10.0.0.1,502,1,16,15,4,String,Word,yes,String,1,0,1000,no\n"
    "f/w,coil,10.0.0.1,502,1,5,1,1,Boolean,None,no,Boolean,1,0,1000,no\n"
    "f/w,coils,10.0.0.1,502,1,15,2,1#8,Boolean,None,no,Boolean,1,0,1000,no\n"
    "f/w,regs,10.0.0.1,502,1,16,20,1#4,Integer,None,no,Integer,3,1,1000,no\n"
    "f/w,dregs,10.0.0.1,502,1,16,30,2#3,Float,Word,no,Float,1,0,1000,no\n"
    "f/w,texts,10.0.0.1,502,1,16,40,2#3,String,None,no,String,1,0,1000,no\n"
    "f/#,any,10.0.0.1,502,1,6,50,1,Integer,None,no,Float,0.25,0,1000,no\n"
    "f/r,temp,10.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000,no\n"
    "f/r,t,10.0.0.1,502,1,4,2,2,Float,Double Word,no,Float,0.1,2,1000,no\n"
    "f/r,label,10.0.0.1,502,1,3,3,8,String,Word,no,String,1,0,1000,no\n"
    "f/r,on,10.0.0.1,502,1,1,1,1,Boolean,None,no,Boolean,1,0,1000,no\n"
    "f/r,bits,10.0.0.1,502,1,2,1,1#5,Boolean,None,no,Boolean,1,0,1000,no\n"
    "f/r,arr,10.0.0.1,502,1,3,10,2#4,Unsigned Long Integer,Word,no,Unsigned Integer,1,0,1000,"
    "no\n"
    "f/r,big,10.0.0.1,502,1,3,20,4,Long Integer,Quad Word,yes,Long Integer,1.5,0,1000,no\n"
    "f/r,labels,10.0.0.1,502,1,4,30,2#3,String,None,no,String,1,0,1000,no\n";

}  // namespace

void load_fixture_table() {
    // Static, so the file object outlives this call and stays until the process ends.
    static memory_file file;
    // strlen leaves out the terminating zero, so the file ends with the newline of the last row.
    file.set(reinterpret_cast<const std::uint8_t *>(kTable), std::strlen(kTable));
    do_readcsv(file.path());
    // A row the reader rejects would otherwise go unnoticed, and the targets would run on without
    // the cases it covers. kTable has 21 rows, so the check fails once two of them are missing. A
    // new row does not raise this limit by itself.
    if (mapdata_count < 20) {
        std::fprintf(stderr, "fuzz: the fixture table holds %d entries\n", mapdata_count);
        std::abort();
    }
    // Set last, so the table is read with g_log as it was before the call, and logging is on by
    // the time the first input runs.
    g_log.store(1);
}

}  // namespace dravink::fuzz
