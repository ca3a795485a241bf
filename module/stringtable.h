// stringtable.h - the module's string table where there are no Windows
// resources. fourpeelLoadString delivers a text the way LoadStringA does.
#ifndef FOURPEEL_STRINGTABLE_H
#define FOURPEEL_STRINGTABLE_H

#include <stdint.h>

extern "C" {

// Copies string `id` into `buffer`, converted from UTF-16 to the character
// set of the calling process's locale (LC_CTYPE, as set by setlocale):
// whole characters only, at most size - 1 bytes, then a zero byte. A
// character the locale's character set cannot represent becomes '?'.
// Returns the number of text bytes written; an unknown id gives an empty
// string. With size <= 0 nothing is written.
int32_t fourpeelLoadString(uint32_t id, char *buffer, int32_t size);

} // extern "C"

#endif
