/*
 * Builds the environment that makes a child program scan its freed blocks, then parses the report
 * into hits to count or print. A secret is known only by its position in the list, so callers must
 * count with the same order they asked with. Stack frames stay raw text until describeHits
 * resolves them.
 */
#include "support/freed_secrets.h"

#include <algorithm>
#include <sstream>

#include "support/files.h"
#include "support/process.h"

namespace orvane::test {
namespace {

std::string symbolized(const std::string& frames)
{
    std::istringstream lines(frames);
    std::string module;
    long offset = 0;
    std::string out;
    while (lines >> module >> offset) {
        // The offset is read as decimal and handed on in hexadecimal: 4096 becomes 0xfff.
        std::ostringstream address;
        // A return address: the call is the byte before.
        address << std::hex << "0x" << (offset - 1);
        const CommandResult named = runCommand({"addr2line", "-Cfpe", module, address.str()});
        out += "    " + (named.exitCode == 0 ? named.out : module + " " + address.str() + "\n");
    }
    return out;
}

} // namespace

std::vector<std::string> freedSecretScanEnvironment(const std::vector<std::string>& secrets,
                                                    const std::string& reportFile)
{
    std::string list;
    // The scanner splits at blanks, so an empty secret or one with a blank would shift the index
    // of those after it.
    for (const std::string& secret : secrets)
        list += (list.empty() ? "" : " ") + secret;
    return {"ORVANE_FREE_SCAN_SECRETS=" + list, "ORVANE_FREE_SCAN_REPORT=" + reportFile};
}

std::vector<FreedSecretHit> freedSecretHits(const std::string& reportFile)
{
    std::vector<FreedSecretHit> hits;
    std::istringstream lines(readFile(reportFile));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("hit ", 0) == 0) {
            std::istringstream words(line.substr(4));
            FreedSecretHit hit;
            words >> hit.secret >> hit.form;
            hits.push_back(hit);
        } else if (!hits.empty()) {
            // Frame lines belong to the latest hit above them.
            hits.back().frames += line + "\n";
        }
    }
    return hits;
}

std::size_t hitCount(const std::vector<FreedSecretHit>& hits, int secret)
{
    return static_cast<std::size_t>(
        std::count_if(hits.begin(), hits.end(), [&](const FreedSecretHit& hit) { return hit.secret == secret; }));
}

std::string describeHits(const std::vector<FreedSecretHit>& hits, int secret)
{
    std::string text;
    int shown = 0;
    // Only matching hits raise the counter; each frame resolved starts an addr2line process.
    for (const FreedSecretHit& hit : hits)
        if (hit.secret == secret && shown++ < 8)
            text += "  freed holding it (" + hit.form + "):\n" + symbolized(hit.frames);
    return text;
}

} // namespace orvane::test
