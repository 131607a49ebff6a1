/*
 * Builds, copies and prints cells whose kind is held in a numeric tag. Each constructor fixes the
 * tag and fills the one matching member, and the stream operator later picks the member to print
 * from that tag.
 */
#include "ColValue.h"

#include "CommonFacility.h"

namespace velto {
namespace sqlite {
namespace baseapi {

// Members of the other storage classes are given neutral values rather than
// left unset, so reading the wrong accessor gives 0, 0.0 or no buffer.
ColValue::ColValue() : storeClass(5), integerValue(0), realValue(0.0), blobSize(0) {}

ColValue::ColValue(long long value)
    : storeClass(1), integerValue(value), realValue(0.0), blobSize(0) {}

ColValue::ColValue(double value) : storeClass(2), integerValue(0), realValue(value), blobSize(0) {}

ColValue::ColValue(const std::string& value)
    : storeClass(3), integerValue(0), realValue(0.0), textValue(value), blobSize(0) {}

// Shares ownership of the buffer instead of copying the bytes; size is stored as given, and
// printing relies on it.
ColValue::ColValue(const std::shared_ptr<uint8_t[]>& blob, uint32_t size)
    : storeClass(4), integerValue(0), realValue(0.0), blobValue(blob), blobSize(size) {}

// Copying is spelled out member by member here and in operator=, so a new field must be added to
// both. Declaring these also suppresses implicit moves, so std::move on a value still copies.
ColValue::ColValue(const ColValue& other)
    : storeClass(other.storeClass), integerValue(other.integerValue),
      realValue(other.realValue), textValue(other.textValue), blobValue(other.blobValue),
      blobSize(other.blobSize) {}

ColValue& ColValue::operator=(const ColValue& other) {
    if (this != &other) {
        storeClass = other.storeClass;
        integerValue = other.integerValue;
        realValue = other.realValue;
        textValue = other.textValue;
        blobValue = other.blobValue;
        blobSize = other.blobSize;
    }
    return *this;
}

std::ostream& operator<<(std::ostream& os, const ColValue& value) {
    switch (value.storeClass) {
    case 1:
        os << value.integerValue;
        break;
    case 2:
        os << value.realValue;
        break;
    case 3:
        // Text is written without quotes, so a text cell holding "<NULL>" prints the same as a
        // null one.
        os << value.textValue;
        break;
    case 4:
        os << common::CommonFacility::toHexString(value.blobValue.get(), value.blobSize);
        break;
    case 5:
        os << "<NULL>";
        break;
    default:
        os << "!_!-!ERROR: unknown storeClass!-!_!";
        break;
    }
    return os;
}

} // namespace baseapi
} // namespace sqlite
} // namespace velto
