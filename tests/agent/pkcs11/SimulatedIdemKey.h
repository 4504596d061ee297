#pragma once
// A simulated USB key for the simulated libIdemKeyAPI (tests/support/idemkey):
// writes the simulation file it reads at each call and reads back the calls
// it journals.
#include <fstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::test {

class SimulatedIdemKey {
public:
    SimulatedIdemKey() { write(); }

    // The keys plugged in, in the order the library lists them.
    void plugIn(std::vector<std::string> names)
    {
        keys_ = std::move(names);
        write();
    }
    // "never", or the seconds after the connection when the user touches.
    void touch(const std::string& when)
    {
        touch_ = when;
        write();
    }
    void failListing()
    {
        listFails_ = true;
        write();
    }

    // The journal's lines: "ConnectDev <name> <result> <handle>",
    // "CheckUserTouch <handle> <result>", "DisconnectDev <handle> <result>".
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(journal_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    void write() const
    {
        std::ofstream out(file_, std::ios::trunc);
        for (const std::string& key : keys_)
            out << "key " << key << "\n";
        out << "touch " << touch_ << "\n";
        if (listFails_)
            out << "list fail\n";
        out << "journal " << journal_ << "\n";
    }

    TempDir dir_{"idemkey"};
    const std::string file_ = dir_.file("simulation");
    const std::string journal_ = dir_.file("journal");
    ScopedEnv env_{"ORVANE_IDEMKEY_SIMULATION", file_};
    std::vector<std::string> keys_;
    std::string touch_ = "never";
    bool listFails_ = false;
};

} // namespace orvane::test
