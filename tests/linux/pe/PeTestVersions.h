/* The fields of the test PE files' version resources, shared by their resource scripts and the
   test that reads them back. Fields differ from each other, so that a field read in the wrong
   place shows, and the string tables tell other versions than the fixed records. */
#ifndef P2P_PE_TEST_VERSIONS_H
#define P2P_PE_TEST_VERSIONS_H

/* The fixed record's other fields, where a file does not set its own. */
#define COMMON_FLAGS_MASK 0x3F
#define COMMON_FLAGS 0x02    /* VS_FF_PRERELEASE */
#define COMMON_OS 0x00040004 /* VOS_NT_WINDOWS32 */
#define COMMON_TYPE 1        /* VFT_APP */
#define COMMON_FIXED                                                                             \
    FILEFLAGSMASK COMMON_FLAGS_MASK FILEFLAGS COMMON_FLAGS FILEOS COMMON_OS FILETYPE COMMON_TYPE \
        FILESUBTYPE 0

/* full.rc (and the 64-bit build of it): every field of the fixed record set. */
#define FULL_FILE_MAJOR 7
#define FULL_FILE_MINOR 65535
#define FULL_FILE_BUILD 5
#define FULL_FILE_REVISION 1024
#define FULL_PRODUCT_MAJOR 3
#define FULL_PRODUCT_MINOR 10
#define FULL_PRODUCT_BUILD 200
#define FULL_PRODUCT_REVISION 4000
#define FULL_FLAGS_MASK 0x3F
#define FULL_FLAGS 0x21
#define FULL_OS 0x00040004 /* VOS_NT_WINDOWS32 */
#define FULL_TYPE 3        /* VFT_DRV */
#define FULL_SUBTYPE 6     /* VFT2_DRV_NETWORK */
#define FULL_FILE_TEXT "9.8.7 beta"
#define FULL_PRODUCT_TEXT "9.8 beta"

/* tables.rc: three string tables, in this order; the translations name the second first. */
#define TABLES_VERSION 1, 2, 3, 4
#define TABLES_DE_FILE_TEXT "de file 1"
#define TABLES_DE_PRODUCT_TEXT "de product 1"
#define TABLES_EN_FILE_TEXT "en file 2"
#define TABLES_EN_PRODUCT_TEXT "en product 2"
#define TABLES_JA_PRODUCT_TEXT "ja product 3"

/* languages*.rc: the version resource in two languages each, the fixed file version's last
   part telling which: German 7, US English 9, French 12, neutral 0. */
#define LANGUAGE_FILE_VERSION(tag) 1, 0, 0, tag

/* noproduct.rc: a table without ProductVersion. */
#define NOPRODUCT_VERSION 2, 0, 0, 1
#define NOPRODUCT_FILE_TEXT "2.0 without a product version"

/* text.rc: texts beyond ASCII, and a long one (64 characters, 13 times). */
#define TEXT_VERSION 4, 3, 2, 1
#define TEXT_LONG_PART "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-"

#endif
