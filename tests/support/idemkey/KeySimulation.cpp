/*
 * Loads the settings of a simulated key from a text file named by an environment variable, one
 * setting word and its value per line. Lines apply in order onto a default object: key lines add
 * up, while a later touch, list or journal line replaces the earlier one.
 */
#include "KeySimulation.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::test {

namespace {

constexpr const char* kSimulationVariable = "ORVANE_IDEMKEY_SIMULATION";

// The rest of the line after the setting's word, without leading blanks.
std::string restOf(std::istringstream& words)
{
    // Inner blanks survive, so "key My Key" yields "My Key"; a setting without a value yields an
    // empty string.
    std::string rest;
    std::getline(words >> std::ws, rest);
    return rest;
}

void apply(KeySimulation& simulation, const std::string& line)
{
    std::istringstream words(line);
    std::string setting;
    words >> setting;
    if (setting == "key") {
        const std::string name = restOf(words);
        if (!name.empty())
            simulation.keys.push_back(name);
    } else if (setting == "touch") {
        const std::string when = restOf(words);
        if (when == "never")
            simulation.touchAfter.reset();
        else if (!when.empty())
            simulation.touchAfter = std::strtol(when.c_str(), nullptr, 10);
    } else if (setting == "list") {
        // Any value but "fail" switches the failure off again.
        simulation.listFails = restOf(words) == "fail";
    } else if (setting == "journal") {
        const std::string file = restOf(words);
        if (!file.empty())
            simulation.journal = file;
    }
}

} // namespace

KeySimulation KeySimulation::current()
{
    KeySimulation simulation;
    const char* path = std::getenv(kSimulationVariable);
    if (!path || *path == '\0')
        return simulation;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#')
            apply(simulation, line);
    }
    return simulation;
}

void KeySimulation::record(const std::string& line) const
{
    // The temporary stream closes within the statement, so the line has left its buffer before the
    // call returns.
    if (journal)
        std::ofstream(*journal, std::ios::app) << line << '\n';
}

} // namespace orvane::test
