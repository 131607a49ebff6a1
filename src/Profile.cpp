/*
 * Turns key and value texts into two switches, both off until configured. configure() picks the
 * field by its key and parseBoolean() converts the value; an unknown key or an unreadable value
 * throws a CommonException, so a misspelt setting is not silently taken as false.
 */
#include "Profile.h"

#include "CommonException.h"
#include "StringFacility.h"

using velto::common::CommonException;
using velto::common::StringFacility;

namespace velto {
namespace marvolin {

namespace {

// Works on a lowered copy: "TRUE" gives true, while "yes" throws with the value quoted as it was
// given.
bool parseBoolean(const std::string& key, const std::string& value) {
    std::string lowered = value;
    StringFacility::toLower(lowered);
    if (lowered == "true" || lowered == "1") {
        return true;
    }
    if (lowered == "false" || lowered == "0") {
        return false;
    }
    throw CommonException(CommonException::FAIL_GENERAL,
                          "The value [" + value + "] of name'" + key + "' invalid!",
                          "src/Profile", "configure", __LINE__);
}

} // namespace

Profile::Profile() : marvolinLog(false), debug(false) {}

Profile::~Profile() {}

std::string Profile::getConfigurationName() const { return "Profile"; }

std::string Profile::toString() const {
    return std::string("[Profile]\n") + "MarvolinLog: " + (marvolinLog ? "true" : "false") +
           "\n" + "Debug: " + (debug ? "true" : "false") + "\n";
}

void Profile::configure(const std::string& key, const std::string& value) {
    if (StringFacility::caseInsensitiveCompare(key, "MarvolinLog")) {
        // The value is parsed before the assignment, so a refused one leaves the earlier setting
        // in place.
        marvolinLog = parseBoolean(key, value);
    } else if (StringFacility::caseInsensitiveCompare(key, "Debug")) {
        debug = parseBoolean(key, value);
    } else {
        throw CommonException(CommonException::FAIL_GENERAL, "The '" + key + "' unknown!",
                              "src/Profile", "configure", __LINE__);
    }
}

} // namespace marvolin
} // namespace velto
