#pragma once

#include <string>

#include "Configuration.h"

namespace velto {
namespace marvolin {

// The "Profile" settings section: MarvolinLog and Debug, both booleans.
class Profile : public velto::common::Configuration {
public:
    Profile();
    ~Profile() override;

    std::string getConfigurationName() const override;
    std::string toString() const override;
    void configure(const std::string& key, const std::string& value) override;

    bool isMarvolinLog() const { return marvolinLog; }
    bool isDebug() const { return debug; }

private:
    bool marvolinLog;
    bool debug;
};

} // namespace marvolin
} // namespace velto
