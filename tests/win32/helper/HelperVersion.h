// The version resource of the helper program, shared by its resource script and the tests that
// read it back. The fields differ from each other, so that a field read in the wrong place shows.
#pragma once

#define P2P_HELPER_FILE_MAJOR 7
#define P2P_HELPER_FILE_MINOR 65535
#define P2P_HELPER_FILE_BUILD 5
#define P2P_HELPER_FILE_REVISION 1024
#define P2P_HELPER_PRODUCT_MAJOR 3
#define P2P_HELPER_PRODUCT_MINOR 10
#define P2P_HELPER_PRODUCT_BUILD 200
#define P2P_HELPER_PRODUCT_REVISION 4000
// The mask of all six VS_FF_* flags, and two of them set (VS_FF_DEBUG and 0x20).
#define P2P_HELPER_FLAGS_MASK 0x3F
#define P2P_HELPER_FLAGS 0x21
// The string table tells other versions than the fixed record.
#define P2P_HELPER_PRODUCT_VERSION_STRING "9.8 beta"
#define P2P_HELPER_FILE_VERSION_STRING "9.8.7 beta"
