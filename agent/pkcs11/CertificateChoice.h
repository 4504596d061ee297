#pragma once
// Finding a certificate by a page's id text: the common name is taken from
// the certificate's one-line subject and searched for the id.
#include <string>

// The common name of a one-line subject, upper-cased: the value of its last
// "CN" entry, empty without one. Entries are separated by "/" when the text
// starts with one ("/C=TW/CN=y"), otherwise by "," (the token library's own
// form "C=TW,CN=y"). With `hicosEscapes`, the "\xHH" byte escapes of the
// slash form become the bytes they stand for.
std::string commonNameForId(const std::string& subject, bool hicosEscapes);

// "%HH" sequences replaced by their bytes; any other "%" is kept as it is.
std::string percentDecode(const std::string& text);

// Whether a certificate with this common name answers the id text: the id
// occurs in it byte for byte (an empty id matches every name).
bool commonNameMatchesId(const std::string& commonName, const std::string& id);
