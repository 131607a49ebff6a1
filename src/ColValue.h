/*
 * Declares a value type that holds one cell as an integer, real, text, blob or null. Callers test
 * the kind with the is... methods and then read the matching getter, because the getters neither
 * check the tag nor convert.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace velto {
namespace sqlite {
namespace baseapi {

// One result cell, tagged with its SQLite storage class. A BLOB buffer is
// shared by every copy of the value.
class ColValue {
public:
    ColValue();
    // A plain int argument is ambiguous between long long and double, so write 5LL or 5.0.
    explicit ColValue(long long value);
    explicit ColValue(double value);
    explicit ColValue(const std::string& value);
    ColValue(const std::shared_ptr<uint8_t[]>& blob, uint32_t size);
    ColValue(const ColValue& other);
    ColValue& operator=(const ColValue& other);

    bool isNull() const { return storeClass == 5; }
    bool isInteger() const { return storeClass == 1; }
    bool isReal() const { return storeClass == 2; }
    bool isText() const { return storeClass == 3; }
    bool isBlob() const { return storeClass == 4; }

    long long getIntegerValue() const { return integerValue; }
    double getRealValue() const { return realValue; }
    std::string getTextValue() const { return textValue; }
    // The returned pointer shares the buffer, so writes through it show in every copy of the
    // value.
    std::pair<std::shared_ptr<uint8_t[]>, uint32_t> getBlobValue() const {
        return std::make_pair(blobValue, blobSize);
    }

    friend std::ostream& operator<<(std::ostream& os, const ColValue& value);

private:
    // 1 integer, 2 real, 3 text, 4 blob, 5 null; the constructors, is... methods and printing must
    // agree on these.
    uint8_t storeClass;
    long long integerValue;
    double realValue;
    std::string textValue;
    std::shared_ptr<uint8_t[]> blobValue;
    // Kept beside the pointer because a shared_ptr to an array does not know its length.
    uint32_t blobSize;
};

std::ostream& operator<<(std::ostream& os, const ColValue& value);

} // namespace baseapi
} // namespace sqlite
} // namespace velto
