// The two phases of the IFX XML signature and their process-wide results.
#include "ifxsign.h"

#include "XmlHandles.h"
#include "export_guard.h"

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
int hash_type = 1;
}

namespace zela::xmlsig {
namespace {

enum Result {
    kDone = 0,
    kNotWellFormed = -11,
    kSkeletonFailed = -12,
    kReferenceFailed = -13,
    kDigestFailed = -14,
    kAppendReferenceFailed = -15,
    kNoSignatureHolder = -16,
    kSignedInfoDigestFailed = -17,
    kNoSingleSignatureValue = -18,
};

char getSignatureInfoHash[256];
std::string getIFXSign1;
std::string getIFXSign2;

const char* textOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// libxml2's default options (whitespace kept, entities left unsubstituted, no
// external DTD loaded), and no network access.
XmlDoc parseMessage(const char* message)
{
    return parseXml(textOrEmpty(message), 0);
}

std::optional<std::string> serialise(xmlDocPtr doc)
{
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &memory, &size, "UTF-8");
    XmlChars owned(memory);
    if (!owned)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(size));
}

std::vector<std::string> splitIdList(const char* idList)
{
    std::vector<std::string> ids;
    std::istringstream items(textOrEmpty(idList));
    for (std::string id; std::getline(items, id, ',');) {
        if (!id.empty())
            ids.push_back(id);
    }
    return ids;
}

// The base64 digests of the referenced elements, each distinct Id digested
// once: every reference to an Id names the same element of the same message,
// and digesting a large element once per reference would hold the caller
// for minutes.
class ElementDigests {
public:
    explicit ElementDigests(xmlDocPtr message) : ids_(message) {}

    // Null when the Id does not name exactly one element or its
    // canonicalisation fails.
    const char* digestOf(const std::string& id)
    {
        auto found = digests_.find(id);
        if (found == digests_.end()) {
            char digest[IFX_DIGEST_TEXT_ROOM];
            if (digestElement(ids_.find(id), digest) != 0)
                return nullptr;
            found = digests_.emplace(id, digest).first;
        }
        return found->second.c_str();
    }

private:
    const IdIndex ids_;
    std::map<std::string, std::string> digests_;
};

// Adds the reference of this Id and digest to the skeleton's SignedInfo
// (null when the skeleton has not exactly one).
int addReference(xmlNodePtr signedInfo, const std::string& id, const char* digest)
{
    XmlDoc reference(CreateSignatureReferenceDoc(id.c_str(), digest));
    if (!reference)
        return kReferenceFailed;
    xmlNodePtr root = xmlDocGetRootElement(reference.get());
    if (signedInfo == nullptr || root == nullptr || appendCopy(signedInfo, root) != 0)
        return kAppendReferenceFailed;
    return kDone;
}

int signPhase1(const char* message, const char* idList, const char* signatureId)
{
    XmlDoc doc = parseMessage(message);
    if (!doc)
        return kNotWellFormed;
    XmlDoc skeleton(CreateSignatureDoc(textOrEmpty(signatureId)));
    if (!skeleton)
        return kSkeletonFailed;
    // The message's Ids are indexed once and the SignedInfo found once, so
    // that the time grows with the number of Ids, not with its square.
    ElementDigests digests(doc.get());
    xmlNodePtr signedInfo = findElementByName(skeleton.get(), "ds:SignedInfo");
    for (const std::string& id : splitIdList(idList)) {
        const char* digest = digests.digestOf(id);
        if (digest == nullptr)
            return kDigestFailed;
        if (const int rc = addReference(signedInfo, id, digest); rc != kDone)
            return rc;
    }
    if (AppendDocSignatureNode(doc.get(), skeleton.get()) != 0)
        return kNoSignatureHolder;
    getSignatureInfoHash[0] = '\0';
    char digest[IFX_DIGEST_TEXT_ROOM];
    if (CalcSignatureInfoHash(doc.get(), textOrEmpty(signatureId), digest) != 0)
        return kSignedInfoDigestFailed;
    std::optional<std::string> signedText = serialise(doc.get());
    if (!signedText)
        return kSignedInfoDigestFailed;
    std::snprintf(getSignatureInfoHash, sizeof getSignatureInfoHash, "%s", digest);
    getIFXSign1 = std::move(*signedText);
    return kDone;
}

int signPhase2(const char* message, const char* const (&values)[5])
{
    static const char* const kElements[5] = {"ds:SignatureValue", "ds:X509IssuerName", "ds:X509SerialNumber",
                                             "ds:X509SubjectName", "ds:X509Certificate"};
    XmlDoc doc = parseMessage(message);
    if (!doc)
        return kNotWellFormed;
    // Without its signature value the message would leave here unsigned.
    if (setSignatureNodeValue(doc.get(), kElements[0], values[0]) != 0)
        return kNoSingleSignatureValue;
    // The certificate fields are optional: one that is missing or not unique is skipped.
    for (int i = 1; i < 5; ++i)
        setSignatureNodeValue(doc.get(), kElements[i], values[i]);
    std::optional<std::string> signedText = serialise(doc.get());
    if (!signedText)
        return kNotWellFormed;
    getIFXSign2 = std::move(*signedText);
    return kDone;
}

} // namespace
} // namespace zela::xmlsig

using namespace zela::xmlsig;

extern "C" int IFXSign1(const char* message, const char* idList, const char* signatureId)
{
    return zela::plainEntry<int>([&]() -> int { return signPhase1(message, idList, signatureId); });
}

extern "C" const char* retSignatureInfoHash(void)
{
    return zela::plainEntry<const char*>([&]() -> const char* { return getSignatureInfoHash; });
}

extern "C" const char* retIFXSign1XML(void)
{
    return zela::plainEntry<const char*>([&]() -> const char* { return getIFXSign1.c_str(); });
}

extern "C" int IFXSign2(const char* message, const char* signatureValue, const char* issuerName,
                        const char* serialNumber, const char* subjectName, const char* certificate)
{
    return zela::plainEntry<int>([&]() -> int {
        return signPhase2(message, {signatureValue, issuerName, serialNumber, subjectName, certificate});
    });
}

extern "C" const char* retIFXSign2XML(void)
{
    return zela::plainEntry<const char*>([&]() -> const char* { return getIFXSign2.c_str(); });
}
