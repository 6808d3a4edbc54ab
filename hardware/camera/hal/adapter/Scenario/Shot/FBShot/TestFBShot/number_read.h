// Number reading for command arguments, as the 32-bit device's atoi and scanf("%x") read.
#ifndef NUMBER_READ_H
#define NUMBER_READ_H

#include <cstdint>

// Reads a decimal int: white space, a sign, digits. Text without digits reads as 0; a value
// beyond the int range reads as its nearest end.
int32_t read_decimal(const char* text);

// Reads a hexadecimal unsigned: white space, a sign, an optional 0x, digits; a minus negates
// modulo 2^32, and a value beyond 32 bits reads as ffffffff. Returns false, leaving *value
// alone, when the text holds no hexadecimal number.
bool read_hex(const char* text, uint32_t* value);

#endif
