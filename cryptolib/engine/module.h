// Module loading and token lookup steps shared by the exported functions.
#ifndef ORVANE_ZELA_ENGINE_MODULE_H
#define ORVANE_ZELA_ENGINE_MODULE_H

#include <string>

namespace zela {

// Card types, from the path of the module that showed a token.
enum CardType {
    kCardHiCOS = 1,
    kCardPkcs11 = 2, // the maker's module or any other path naming PKCS11
    kCardOther = 3,
    kCardEToken = 4,
    kCardGTTkn = 6,
};
int cardTypeOf(const std::string &modulePath);

// Lists the loaded module's slots; labels gets the label and "," of every
// slot with a token. 0 or 0x9004 (engine pair set).
int enumerateTokenLabels(std::string &labels);

// Loads the listed modules (v_pkcs11name) in turn until one shows a token;
// that module stays loaded, v_CardType follows from its path and the first
// token label is handed back. False when none shows a token.
bool loadFirstModuleWithToken(std::string &firstLabel);

} // namespace zela

#endif
