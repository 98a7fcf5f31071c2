// Reading texts and numbers out of host values and writing results into them.
// Every text handed to the host is copied into memory from the host's memory manager and
// belongs to the host from then on; without a manager (or when it refuses) the value
// stays empty.
#pragma once

#include <string>

#include "frame/host_api.h"

namespace orvela {

// A zero-terminated copy of the text in host memory, or nullptr.
char16_t* hostCopy(IMemoryManager* memory, const std::u16string& text);

// Numbers as text, booleans as "true"/"false", narrow strings byte by byte, wide strings
// as they are; every other type gives empty text.
std::u16string variantToText(const HostValue& value);
// Numeric types as their value; strings parsed as a decimal number (comma or point,
// spaces ignored, 0 when nothing parses); every other type 0.
double variantToNumber(const HostValue& value);
// True for the numeric type codes (2, 3, 4, 5, 16, 17, 19, 20).
bool isNumericValue(const HostValue& value);

// Empties the value (type 0, all bytes zero) without releasing what it held.
void clearValue(HostValue* value);
void writeText(HostValue* value, const std::u16string& text, IMemoryManager* memory);
void writeBool(HostValue* value, bool flag);
void writeInteger(HostValue* value, int32_t number);

}  // namespace orvela
