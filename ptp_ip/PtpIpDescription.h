// The rules that read a camera's identity out of its two description documents: literal,
// case-sensitive tag searches within the received text (never past its length), not a general
// XML parser, so exactly the documents the camera's peers accept are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ptpip {

// Copies the value between the first `open` and the first `close` tag of `text` into `out`
// (at most outSize - 1 bytes and a NUL). When the first closing tag stands before the opening
// one, the value is what follows the opening tag, cut at outSize - 1 bytes and at the end of
// the text. False when a tag is missing (out is then empty). outSize must be at least 1.
bool valueBetween(std::string_view text, std::string_view open, std::string_view close, char* out,
                  size_t outSize);

// dd.xml: no <friendlyName> gives an empty name; an opening tag without its closing one fails.
bool getfriendlyname(std::string_view deviceDescription, char* out, size_t outSize);
// dd.xml: "<UDN>uuid:" ... "</UDN>", both required.
bool getUUID(std::string_view deviceDescription, char* out, size_t outSize);
// DigitalImagingDesc.xml: "<X_ModelName>" ... "</X_ModelName>", both required.
bool getmodelname(std::string_view imagingDescription, char* out, size_t outSize);
// DigitalImagingDesc.xml: absent gives "Unnecessary"; an opening tag without its closing one
// gives an empty text.
void getpairingnecessity(std::string_view imagingDescription, char* out, size_t outSize);
// 1 when both X_SSH_Support tags occur and "Enable" stands anywhere after the opening one.
uint32_t getsshsupport(std::string_view imagingDescription);
// The six MAC bytes from X_MacAddress (17 characters, two hex digits per byte) or else from the
// last twelve hex digits of the UDN's UUID. The output must hold at least six bytes.
bool getMACaddressfromdid(std::string_view imagingDescription, std::string_view deviceDescription,
                          uint8_t* out, size_t outSize);

}  // namespace ptpip
