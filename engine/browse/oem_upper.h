// oem_upper.h - one-byte forms of characters in the OEM code pages of FAT short names.
#ifndef VTMV_BROWSE_OEM_UPPER_H
#define VTMV_BROWSE_OEM_UPPER_H

#include <cstdint>

// The code pages that FAT short names are most often written in: 437 (US) and 850
// (Western Europe).
enum oem_code_page { OEM_CP437, OEM_CP850 };

// The upper-case form of c as a system upper-cases a long name before it forms the short
// name: Latin-1, Latin Extended-A and Greek; every other character is returned as it is.
uint16_t oem_simple_upper(uint16_t c);

// The byte that code page cp gives c's upper-case form, or c itself when its upper-case
// form has none; false when neither has a one-byte form (ASCII is not looked up).
bool oem_upper_byte(oem_code_page cp, uint16_t c, unsigned char &byte);

#endif
