// The engine's certificate choice, for the exported selection functions.
#ifndef ORVANE_ZELA_ENGINE_CERT_SELECT_H
#define ORVANE_ZELA_ENGINE_CERT_SELECT_H

#include <memory>

#include "engine/certs.h"
#include "engine/engine_state.h"

namespace zela {

// A new pair (never null) with the newest certificate of the usage and its
// key, or with both fields null on failure (engine pair set). count gets the
// number of certificates looked at when they could be listed.
std::unique_ptr<CertKeyPair> selectNewest(int usage, unsigned int &count);
// The same for HiCOS cards: the first certificate with the usage's
// identifier, without login.
std::unique_ptr<CertKeyPair> selectByIdentifier(int usage, unsigned int &count);
// Fills SelectAllCert with the usable, unexpired certificates of the usage
// that have a private key: engine code; count gets the entries stored.
int listCertificates(int usage, unsigned int &count);

} // namespace zela

#endif
