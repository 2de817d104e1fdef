// How the faces name the vendor and the instrument rows to their hosts. Every face offers every row of
// engine/instrument.h, named from the row: the LV2 plug-in URI and the CLAP id end in faceId
// ("kv30", "kv30-refined"); our own hosts find the rows by the same names.
#pragma once

#include <string>

#include "engine/instrument.h"

namespace kv30 {

inline constexpr char kVendorName[] = "Korvel";        // every face's vendor
inline constexpr char kFaceUriBase[] = "urn:korvel:";  // + faceId: the LV2 plug-in URI
inline constexpr char kFaceIdBase[] = "com.korvel.";   // + faceId: the CLAP plug-in id
inline constexpr char kFaceVersion[] = "1.0.0";
inline std::string faceId(const InstrumentInfo& instrument) {
  std::string id;
  for (const char* c = instrument.moduleBaseName; *c != '\0'; ++c)
    id += *c == ' ' ? '-' : static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  return id;
}

}  // namespace kv30
