/*
 * Turns disks, partitions, paths, file formats, FAT records and errors into JSON text and back,
 * and reads client requests. Writing goes from a translate overload that builds a Json::Value to
 * write, which prints it. Reading goes through parseJson, a check of the root's kind and a
 * translate overload that pulls members out with the extract functions. Requests take their own
 * path through parseRequestJson, which tolerates numbers out of range long enough to name them.
 * Failures leave as CommonException. The one lasting state is the writer settings that the
 * constructor makes and write uses.
 */
#include "VtJsonSerializer.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>
#include <stdexcept>

#include "StringFacility.h"

namespace velto {
namespace marvolin {

using common::CommonException;
using common::StringFacility;

namespace {

const char* const FILE_NAME = "src/VtJsonSerializer";

// Extraction flags: the member may be missing / may be null.
const int32_t EXTRACT_MAY_MISS = 1;
// The two flags are bits and can be combined; 0 demands a member that is present and not null.
const int32_t EXTRACT_MAY_NULL = 2;

// Extraction status.
const int32_t EXTRACTED_VALUE = 0;
const int32_t EXTRACTED_MISSING = 1;
// The extractors return 0 or empty text for a missing or null member, so a caller that allows
// those must look at the status to tell them from a real 0 or "".
const int32_t EXTRACTED_NULL = 2;

// Being noreturn lets a function that returns a value end a branch with this call and no return
// statement.
[[noreturn]] void fail(const std::string& message, const char* function, uint32_t line) {
    throw CommonException(CommonException::FAIL_GENERAL, message, FILE_NAME, function, line);
}

// JsonCpp writes the six-character escape of a control character with lower-case
// hexadecimal digits; the forms use upper case. Backslash pairs are skipped as a
// whole, so an escaped backslash followed by "u" is left alone.
void upperCaseUnicodeEscapes(std::string& text) {
    // Letters are replaced one for one, so the size can't change during the loop.
    const std::string::size_type size = text.size();
    for (std::string::size_type i = 0; i < size; ++i) {
        if (text[i] != '\\' || i + 1 >= size) {
            continue;
        }
        if (text[i + 1] == 'u') {
            for (std::string::size_type k = i + 2; k < i + 6 && k < size; ++k) {
                if (text[k] >= 'a' && text[k] <= 'f') {
                    text[k] = static_cast<char>(text[k] - 'a' + 'A');
                }
            }
            i += 5;
        } else {
            i += 1;
        }
    }
}

// The length of the well-formed UTF-8 sequence at text[at] (no overlong form, no
// surrogate, nothing past U+10FFFF), 0 where the bytes there are none.
size_t utf8SequenceAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // Bounds for the second byte only, narrowed below for four leads. E0 needs at least A0 and F0
    // at least 90, since smaller values would be overlong forms; ED stops at 9F to keep out
    // surrogates, and F4 at 8F to stay within U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only spell characters below 0x80, which take one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well formed, and this test also keeps the
    // reads below inside the text.
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t k = 2; k < length; k++)
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF)
            return 0;
    return length;
}

// Empty text passes. Each step moves on by at least one byte, so the loop ends.
bool isUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// text as an answer may carry it: each byte that is no part of a UTF-8 character shown
// as \xNN.
std::string shownUtf8(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceAt(text, at);
        if (length == 0) {
            // Only one byte is consumed, so the next one is judged afresh: the bytes E2 82 41 are
            // shown as \xE2\x82A.
            const unsigned char b = static_cast<unsigned char>(text[at]);
            shown += "\\x";
            shown.push_back(HEX[b >> 4]);
            shown.push_back(HEX[b & 0xF]);
            at++;
        } else {
            shown.append(text, at, length);
            at += length;
        }
    }
    return shown;
}

// For messages that quote the input, whose bytes need not be UTF-8. Callers that pass their own
// __LINE__ keep the reported place at the check that failed.
[[noreturn]] void failShown(const std::string& message, const char* function, uint32_t line) {
    fail(shownUtf8(message), function, line);
}

// JsonCpp reports malformed text through its return value but throws when the nesting is too deep,
// so both ways are turned into the same kind of failure. The last argument of parse tells the
// reader not to collect comments.
void parseJson(const std::string& text, Json::Value& value) {
    Json::Reader reader;
    bool parsed = false;
    try {
        parsed = reader.parse(text.data(), text.data() + text.size(), value, false);
    } catch (const Json::Exception& e) {
        failShown(e.what(), "parseJson", __LINE__);
    }
    if (!parsed) {
        failShown(reader.getFormattedErrorMessages(), "parseJson", __LINE__);
    }
}

// The name of the object member whose value starts at offset of text: the string before
// the colon before it; "" when there is none (a value in an array, say).
std::string memberNameBefore(const std::string& text, size_t offset) {
    // at is the end of the part still to be looked at, and the search walks backwards from the
    // value over blanks, the colon, more blanks and the closing quote.
    size_t at = std::min(offset, text.size());
    auto skipBlanks = [&]() {
        while (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1])))
            at--;
    };
    skipBlanks();
    if (at == 0 || text[at - 1] != ':')
        return std::string();
    at--;
    skipBlanks();
    if (at == 0 || text[at - 1] != '"')
        return std::string();
    // In {"count": 1e400} the value starts at offset 10, the colon is at 8 and the closing quote
    // at 7. The loop finds the opening quote at 1, and the seven characters from there are the
    // quoted name.
    const size_t close = at - 1;
    // The opening quote: the first one before that no backslash escapes.
    for (size_t k = close; k-- > 0;) {
        if (text[k] != '"')
            continue;
        // An odd number of backslashes before a quote means that it is escaped and belongs to the
        // name; an even number is made up of escaped backslashes, and the quote is a real one.
        size_t backslashes = 0;
        while (backslashes < k && text[k - 1 - backslashes] == '\\')
            backslashes++;
        if (backslashes % 2 != 0)
            continue;
        // Parsing the quoted piece as JSON resolves its escapes, so the name comes out in the form
        // the member has in the parsed object.
        Json::Value name;
        Json::Reader reader;
        if (!reader.parse(text.substr(k, close - k + 1), name, false) || !name.isString())
            return std::string();
        return name.asString();
    }
    return std::string();
}

// Reads a request's text. A number the reader cannot hold (past the range of a double,
// as 1e400) is read as 0, and refusal says which member held it and what it was, so
// that the request is refused naming its field; other faults fail as the reader says.
void parseRequestJson(const std::string& text, Json::Value& value, std::string& refusal) {
    Json::Reader reader;
    bool parsed = false;
    try {
        parsed = reader.parse(text.data(), text.data() + text.size(), value, false);
    } catch (const Json::Exception& e) {
        failShown(e.what(), "parseJson", __LINE__);
    }
    if (parsed)
        return;
    // Taken now because the reader is used again below and would then describe the patched text.
    // If patching doesn't help, the client gets the messages about the text it sent.
    const std::string messages = reader.getFormattedErrorMessages();
    std::string patched = text;
    std::string field, number;
    // Each round replaces the first number complained about with 0 and parses again, as one text
    // may hold several. After 64 rounds it gives up and the original messages are reported.
    for (int attempt = 0; attempt < 64 && !parsed; attempt++) {
        const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
        if (errors.empty())
            break;
        const Json::Reader::StructuredError& e = errors.front();
        const size_t start = static_cast<size_t>(e.offset_start);
        const size_t limit = static_cast<size_t>(e.offset_limit);
        // Any other kind of error ends the patching. The offset tests make sure that the substr
        // and replace below work on a real piece of the text.
        if (e.message.find("is not a number") == std::string::npos || start >= limit ||
            limit > patched.size())
            break;
        // Only the first number is remembered. Later offsets refer to text that has already been
        // patched and may have shifted.
        if (number.empty()) {
            number = patched.substr(start, limit - start);
            field = memberNameBefore(patched, start);
        }
        patched.replace(start, limit - start, "0");
        // Drops what the failed attempt had already built.
        value = Json::Value();
        parsed = reader.parse(patched.data(), patched.data() + patched.size(), value, false);
    }
    // Reached without a successful parse when the text has a fault other than such numbers, or too
    // many of them.
    if (!parsed || number.empty())
        failShown(messages, "parseJson", __LINE__);
    // The line break separates the member from the rule; deSerialize cuts there to put the
    // instruction between them.
    refusal = (field.empty() ? std::string("A number") : "The parameter[" + field + "]") +
              "\n must be a number within the range of a double, not " + number + "!";
}

// The member name of object, with status set to what was found: nullptr where it is missing
// or null and flags allow that; fails in function where they do not.
const Json::Value* findMember(const Json::Value& object, const std::string& name, int32_t flags,
                              int32_t& status, const char* function) {
    // status is set before the flags are looked at. JsonCpp throws here if object is neither an
    // object nor null, which the extract functions for text and 32-bit numbers catch; a null value
    // counts as having no members.
    if (!object.isMember(name)) {
        status = EXTRACTED_MISSING;
        if (flags & EXTRACT_MAY_MISS) {
            return nullptr;
        }
        fail("The attribute '" + name + "' NOT exist!", function, __LINE__);
    }
    const Json::Value& member = object[name];
    if (member.isNull()) {
        status = EXTRACTED_NULL;
        if (flags & EXTRACT_MAY_NULL) {
            return nullptr;
        }
        fail("The attribute '" + name + "' is NULL!", function, __LINE__);
    }
    // The pointer refers into object, so it can be used only as long as object lives and is not
    // changed.
    status = EXTRACTED_VALUE;
    return &member;
}

// Returns empty text for a missing or null member that flags allow. Numbers are not converted to
// text but refused. The catch covers JsonCpp's exception for a value that can't have members, such
// as a number inside an array of records.
std::string extractStringAttributeValue(const Json::Value& object, const std::string& name,
                                        int32_t flags, int32_t& status) {
    try {
        const Json::Value* found =
            findMember(object, name, flags, status, "extractStringAttributeValue");
        if (found == nullptr) {
            return std::string();
        }
        const Json::Value& member = *found;
        if (!member.isString()) {
            fail("The attribute '" + name + "' isn't STRING type!", "extractStringAttributeValue",
                 __LINE__);
        }
        return member.asString();
    } catch (const Json::Exception& e) {
        status = EXTRACTED_VALUE;
        fail(e.what(), "extractStringAttributeValue", __LINE__);
    }
}

int32_t extractInt32AttributeValue(const Json::Value& object, const std::string& name,
                                   int32_t flags, int32_t& status) {
    try {
        const Json::Value* found =
            findMember(object, name, flags, status, "extractInt32AttributeValue");
        if (found == nullptr) {
            return 0;
        }
        const Json::Value& member = *found;
        // isInt also demands the signed 32-bit range, so 3000000000 is refused here although it is
        // a whole number.
        if (!member.isInt()) {
            fail("The attribute '" + name + "' isn't INT type!", "extractInt32AttributeValue",
                 __LINE__);
        }
        return member.asInt();
    } catch (const Json::Exception& e) {
        status = EXTRACTED_VALUE;
        fail(e.what(), "extractInt32AttributeValue", __LINE__);
    }
}

// 64-bit numbers travel as decimal text; a leading '-' negates in two's complement.
int64_t extractInt64AttributeValue(const Json::Value& object, const std::string& name,
                                   int32_t flags, int32_t& status) {
    const std::string text = extractStringAttributeValue(object, name, flags, status);
    // A member that was allowed to be missing or null also gives empty text, so the status has to
    // be checked before the test for emptiness.
    if (status != EXTRACTED_VALUE) {
        return 0;
    }
    if (text.empty()) {
        fail("The attr '" + name + "' is empty!", "extractInt64AttributeValue", __LINE__);
    }
    try {
        // "-1" gives magnitude 1, and 0 - 1 wraps to all bits set, which is -1 as int64_t.
        // "18446744073709551615" ends as the same bits, and a caller that casts back to uint64_t
        // gets the full unsigned value again.
        if (text[0] == '-') {
            const unsigned long long magnitude = std::stoull(text.substr(1), nullptr, 10);
            return static_cast<int64_t>(0ULL - magnitude);
        }
        return static_cast<int64_t>(std::stoull(text, nullptr, 10));
    } catch (const std::exception& e) {
        fail(e.what(), "extractInt64AttributeValue", __LINE__);
    }
}

// Written as text because many JSON readers hold numbers as doubles, which are exact only up to
// 2^53: 9007199254740993 would come back as 9007199254740992.
Json::Value uint64Text(uint64_t value) { return Json::Value(std::to_string(value)); }

void translate(const VtDisk& disk, Json::Value& value) {
    // Starting from a fresh object removes whatever value held before, which allows arrayOf to
    // reuse one element for all its records.
    value = Json::Value(Json::objectValue);
    value["diskNo"] = Json::Value(static_cast<Json::UInt>(disk.getDiskNo()));
    value["description"] = Json::Value(disk.getDescription());
    value["diskBytes"] = uint64Text(disk.getDiskBytes());
}

void translate(const VtPartition& partition, Json::Value& value) {
    value = Json::Value(Json::objectValue);
    value["partitionNo"] = Json::Value(static_cast<Json::UInt>(partition.getPartitionNo()));
    value["partitionName"] = Json::Value(partition.getPartitionName());
    value["startSector"] = uint64Text(partition.getStartSector());
    value["sectors"] = uint64Text(partition.getSectors());
    value["partitionType"] = Json::Value(static_cast<Json::UInt>(partition.getPartitionType()));
    value["description"] = Json::Value(partition.getDescription());
    // The detour through int8_t gives the same number whether char is signed or not: byte 0xC4 is
    // written as -60. The reader masks with 0xFF to get the byte back.
    value["driveLetter"] =
        Json::Value(static_cast<Json::Int>(static_cast<int8_t>(partition.getDriveLetter())));
    value["capacity"] = uint64Text(partition.getCapacity());
}

// Only the attributes the path knows are written; a null one as JSON null.
void translate(const VtPath& path, Json::Value& value) {
    // Starts as null and becomes an object when the first member is assigned, so a path with no
    // valid attribute is written as null.
    value = Json::Value(Json::nullValue);
    // Each attribute value is built before put is called, so the getters run for unknown
    // attributes too; put only decides whether the result is used.
    auto put = [&](uint64_t flag, const char* name, const Json::Value& attribute) {
        if (!path.isValid(flag)) {
            return;
        }
        value[name] = path.isNull(flag) ? Json::Value(Json::nullValue) : attribute;
    };
    put(VtPath::ATTRFLAG_PATH_NO, "pathNo", Json::Value(static_cast<Json::UInt>(path.getPathNo())));
    put(VtPath::ATTRFLAG_PARENT_NO, "parentNo",
        Json::Value(static_cast<Json::UInt>(path.getParentNo())));
    put(VtPath::ATTRFLAG_PATH_ATTRS, "pathAttrs",
        Json::Value(static_cast<Json::Int>(path.getPathAttrs())));
    put(VtPath::ATTRFLAG_PATH_FULLNAME, "pathFullname", Json::Value(path.getPathFullname()));
    put(VtPath::ATTRFLAG_PATH_SIZE, "pathSize", uint64Text(path.getPathSize()));
    put(VtPath::ATTRFLAG_LAST_MODIFIED, "lastModified", uint64Text(path.getLastModified()));
    put(VtPath::ATTRFLAG_INODE, "inode", uint64Text(path.getInode()));
    put(VtPath::ATTRFLAG_SUBPATH_NUM, "subPathNum",
        Json::Value(static_cast<Json::UInt>(path.getSubPathNum())));
    put(VtPath::ATTRFLAG_SUBDIRECTORY_NUM, "subDirectoryNum",
        Json::Value(static_cast<Json::UInt>(path.getSubDirectoryNum())));
    put(VtPath::ATTRFLAG_DELETED_SUBPATH_NUM, "deletedSubPathNum",
        Json::Value(static_cast<Json::UInt>(path.getDeletedSubPathNum())));
}

void translate(const VtExtension& extension, Json::Value& value) {
    value = Json::Value(Json::objectValue);
    value["extensionNo"] = Json::Value(static_cast<Json::UInt>(extension.getExtensionNo()));
    value["extension"] = Json::Value(extension.getExtension());
    value["description"] = Json::Value(extension.getDescription());
    // Written as 1 or 0, not true or false, because the reader takes this member with
    // extractInt32AttributeValue, which refuses a boolean.
    value["enableSearch"] = Json::Value(static_cast<Json::Int>(extension.isEnableSearch() ? 1 : 0));
    value["searchedNum"] = Json::Value(static_cast<Json::UInt>(extension.getSearchedNum()));
}

void translateFromUndeletedFatRecordToJson(const UndeletedFatRecord& record, Json::Value& value) {
    value = Json::Value(Json::objectValue);
    value["dfn"] = Json::Value(std::get<0>(record));
    value["di"] = uint64Text(std::get<1>(record));
    value["fi"] = uint64Text(std::get<2>(record));
}

void translate(const CommonException& exception, Json::Value& value) {
    value = Json::Value(Json::objectValue);
    value["code"] = Json::Value(std::to_string(exception.getCode()));
    value["message"] = Json::Value(exception.getMessage());
    // The place of the failure is written for negative codes only. The reader of this form
    // requires the three members under the same condition, so the two have to change together.
    if (exception.getCode() < 0) {
        value["fileName"] = Json::Value(exception.getFilename());
        value["functionName"] = Json::Value(exception.getFunctionName());
        value["lineNo"] = Json::Value(static_cast<Json::UInt>(exception.getLineNo()));
    }
}

// Readers of the written forms. Each reads every member first and changes the
// record only when all of them were read.

void translate(const Json::Value& value, VtDisk& disk) {
    // Flags of 0 make every member compulsory, so status needs no check after the calls: anything
    // but a real value has already thrown.
    int32_t status = 0;
    const int32_t diskNo = extractInt32AttributeValue(value, "diskNo", 0, status);
    const std::string description = extractStringAttributeValue(value, "description", 0, status);
    const int64_t diskBytes = extractInt64AttributeValue(value, "diskBytes", 0, status);
    disk.setDiskNo(static_cast<uint32_t>(diskNo));
    disk.setDescription(description);
    disk.setDiskBytes(static_cast<uint64_t>(diskBytes));
}

void translate(const Json::Value& value, VtPartition& partition) {
    int32_t status = 0;
    const int32_t partitionNo = extractInt32AttributeValue(value, "partitionNo", 0, status);
    const std::string partitionName =
        extractStringAttributeValue(value, "partitionName", 0, status);
    const int64_t startSector = extractInt64AttributeValue(value, "startSector", 0, status);
    const int64_t sectors = extractInt64AttributeValue(value, "sectors", 0, status);
    const int32_t partitionType = extractInt32AttributeValue(value, "partitionType", 0, status);
    const std::string description = extractStringAttributeValue(value, "description", 0, status);
    const int32_t driveLetter = extractInt32AttributeValue(value, "driveLetter", 0, status);
    const int64_t capacity = extractInt64AttributeValue(value, "capacity", 0, status);
    partition.setPartitionNo(static_cast<uint32_t>(partitionNo));
    partition.setPartitionName(partitionName);
    partition.setStartSector(static_cast<uint64_t>(startSector));
    partition.setSectors(static_cast<uint64_t>(sectors));
    partition.setPartitionType(static_cast<uint32_t>(partitionType));
    partition.setDescription(description);
    // Undoes the signed form of the writer: -60 & 0xFF is 0xC4. The member is a number, not a
    // one-letter text.
    partition.setDriveLetter(static_cast<char>(driveLetter & 0xFF));
    partition.setCapacity(static_cast<uint64_t>(capacity));
}

void translate(const Json::Value& value, VtExtension& extension) {
    int32_t status = 0;
    const int32_t extensionNo = extractInt32AttributeValue(value, "extensionNo", 0, status);
    const std::string ext = extractStringAttributeValue(value, "extension", 0, status);
    const std::string description = extractStringAttributeValue(value, "description", 0, status);
    const int32_t enableSearch = extractInt32AttributeValue(value, "enableSearch", 0, status);
    const int32_t searchedNum = extractInt32AttributeValue(value, "searchedNum", 0, status);
    extension.setExtensionNo(static_cast<uint32_t>(extensionNo));
    extension.setExtension(ext);
    extension.setDescription(description);
    // Any number other than 0 counts as true.
    extension.setEnableSearch(enableSearch != 0);
    extension.setSearchedNum(static_cast<uint32_t>(searchedNum));
}

// Member by member: missing leaves the attribute alone, null marks it null.
void translate(const Json::Value& value, VtPath& path) {
    const int32_t flags = EXTRACT_MAY_MISS | EXTRACT_MAY_NULL;
    int32_t status = 0;
    // Works on the status left by the latest extract call, which all attributes share. Each apply
    // therefore has to follow its own extract directly; with another extract in between it would
    // act on the wrong member's status.
    auto apply = [&](uint64_t flag, auto&& setter) {
        if (status == EXTRACTED_NULL) {
            path.setNullValue(flag);
        } else if (status == EXTRACTED_VALUE) {
            setter();
        }
    };
    const int32_t pathNo = extractInt32AttributeValue(value, "pathNo", flags, status);
    apply(VtPath::ATTRFLAG_PATH_NO, [&] { path.setPathNo(static_cast<uint32_t>(pathNo)); });
    const int32_t parentNo = extractInt32AttributeValue(value, "parentNo", flags, status);
    apply(VtPath::ATTRFLAG_PARENT_NO, [&] { path.setParentNo(static_cast<uint32_t>(parentNo)); });
    const int32_t pathAttrs = extractInt32AttributeValue(value, "pathAttrs", flags, status);
    apply(VtPath::ATTRFLAG_PATH_ATTRS, [&] { path.setPathAttrs(pathAttrs); });
    const std::string fullname = extractStringAttributeValue(value, "pathFullname", flags, status);
    apply(VtPath::ATTRFLAG_PATH_FULLNAME, [&] { path.setPathFullname(fullname); });
    const std::string localName = extractStringAttributeValue(value, "localName", flags, status);
    apply(VtPath::ATTRFLAG_LOCAL_NAME, [&] { path.setLocalName(localName); });
    const std::string extName = extractStringAttributeValue(value, "extName", flags, status);
    apply(VtPath::ATTRFLAG_EXT_NAME, [&] { path.setExtName(extName); });
    // For a missing or null member the extractor returns 0 and that number is not used, since
    // apply runs the setter only for a real value.
    const int64_t pathSize = extractInt64AttributeValue(value, "pathSize", flags, status);
    apply(VtPath::ATTRFLAG_PATH_SIZE, [&] { path.setPathSize(static_cast<uint64_t>(pathSize)); });
    const int64_t lastModified = extractInt64AttributeValue(value, "lastModified", flags, status);
    apply(VtPath::ATTRFLAG_LAST_MODIFIED,
          [&] { path.setLastModified(static_cast<uint64_t>(lastModified)); });
    const int64_t inode = extractInt64AttributeValue(value, "inode", flags, status);
    apply(VtPath::ATTRFLAG_INODE, [&] { path.setInode(static_cast<uint32_t>(inode)); });
    const int32_t subPathNum = extractInt32AttributeValue(value, "subPathNum", flags, status);
    apply(VtPath::ATTRFLAG_SUBPATH_NUM,
          [&] { path.setSubPathNum(static_cast<uint32_t>(subPathNum)); });
    const int32_t subDirectoryNum =
        extractInt32AttributeValue(value, "subDirectoryNum", flags, status);
    apply(VtPath::ATTRFLAG_SUBDIRECTORY_NUM,
          [&] { path.setSubDirectoryNum(static_cast<uint32_t>(subDirectoryNum)); });
    const int32_t deletedSubPathNum =
        extractInt32AttributeValue(value, "deletedSubPathNum", flags, status);
    apply(VtPath::ATTRFLAG_DELETED_SUBPATH_NUM,
          [&] { path.setDeletedSubPathNum(static_cast<uint32_t>(deletedSubPathNum)); });
}

// An inode of a FAT record, as text or as a JSON number, in the one form of every number a
// request holds (StringFacility::toDecimalInteger), from 0 to 4294967295. Nothing looser is
// taken, since "fi" 0 chooses the whole folder: a number read loosely ("4294967296", "0x5",
// "5abc") would widen a copy of one file to its folder.
uint32_t extractInodeAttributeValue(const Json::Value& object, const std::string& name,
                                    int32_t& status) {
    // With flags of 0 a missing or null member throws, so found is never nullptr below.
    const Json::Value* found = findMember(object, name, 0, status, "extractInodeAttributeValue");
    if (!found->isString() && !found->isNumeric()) {
        fail("The attribute '" + name + "' isn't STRING type!", "extractInodeAttributeValue",
             __LINE__);
    }
    // A JSON number is turned into text and then judged by the same rule as a string, so 7 and "7"
    // are both accepted while 1.5 fails at its decimal point.
    const std::string text = found->asString();
    if (text.empty()) {
        fail("The attr '" + name + "' is empty!", "extractInodeAttributeValue", __LINE__);
    }
    int64_t value = 0;
    if (!StringFacility::toDecimalInteger(text, 0, UINT32_MAX, value)) {
        // Quotes at most the first 40 bytes, which keeps the message short for a long value.
        const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
        fail("The attr '" + name + "' of a fatRecords item must be a decimal integer from 0 "
             "to 4294967295, not '" + shown + "'!",
             "extractInodeAttributeValue", __LINE__);
    }
    return static_cast<uint32_t>(value);
}

void translateFromJsonToUndeletedFatRecord(const Json::Value& value, UndeletedFatRecord& record) {
    int32_t status = 0;
    // Reading dfn first matters for a value that is no object: this extractor catches JsonCpp's
    // exception and reports it as CommonException, whereas extractInodeAttributeValue has no catch
    // of its own.
    const std::string dfn = extractStringAttributeValue(value, "dfn", 0, status);
    const uint32_t di = extractInodeAttributeValue(value, "di", status);
    const uint32_t fi = extractInodeAttributeValue(value, "fi", status);
    // Assigned only after all three members were read, so a failure leaves the caller's record as
    // it was.
    record = UndeletedFatRecord(dfn, di, fi);
}

// function and line come from the caller, so the failure names the operation that wanted an object
// and not this helper.
void requireObject(const Json::Value& root, const std::string& text, const char* function,
                   uint32_t line) {
    if (!root.isObject()) {
        failShown("The content of '" + text + "' invalid format!", function, line);
    }
}

void requireArray(const Json::Value& root, const std::string& text, const char* function,
                  uint32_t line) {
    if (!root.isArray()) {
        failShown("The content of '" + text + "' invalid format!", function, line);
    }
}

// Parses and checks the text before touching record, so malformed JSON leaves an empty pointer
// empty. The translate overload is chosen by the type of Record.
template <typename Record>
void readOne(const std::string& text, std::shared_ptr<Record>& record) {
    Json::Value root;
    parseJson(text, root);
    requireObject(root, text, "deSerialize", __LINE__);
    // A record that is passed in is filled in place and stays shared with its other holders. For a
    // path this merges: attributes missing from the text keep the values they had.
    if (!record) {
        record = std::make_shared<Record>();
    }
    translate(root, *record);
}

template <typename Record>
void readArray(const std::string& text, std::vector<std::shared_ptr<Record>>& records) {
    Json::Value root;
    parseJson(text, root);
    requireArray(root, text, "deSerialize", __LINE__);
    // The old content goes only after the text has proved to be an array. If an element fails
    // later, records holds the elements read before it.
    records.clear();
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        // Each element gets a record of its own, so records that the caller took from the vector
        // earlier are not altered.
        auto record = std::make_shared<Record>();
        translate(root[i], *record);
        records.push_back(record);
    }
}

} // namespace

VtJsonSerializer::VtJsonSerializer() {
    // An empty indentation puts the whole text on one line, without line breaks. Placeholders are
    // kept so that a null member or element is written as null and not left out.
    auto* settings = new Json::StreamWriterBuilder();
    (*settings)["commentStyle"] = "None";
    (*settings)["indentation"] = "";
    (*settings)["enableYAMLCompatibility"] = false;
    (*settings)["dropNullPlaceholders"] = false;
    // Non-ASCII text is written as its UTF-8 bytes, not as \u escapes.
    (*settings)["emitUTF8"] = true;
    builder = settings;
}

// The settings were made with new in the constructor and belong to this object.
VtJsonSerializer::~VtJsonSerializer() { delete builder; }

// The single way out for all JSON text made here, which gives every form the same settings and the
// upper-case escapes.
std::string VtJsonSerializer::write(const Json::Value& value) const {
    std::string text = Json::writeString(*builder, value);
    upperCaseUnicodeEscapes(text);
    return text;
}

std::string VtJsonSerializer::serialize(const VtDisk& disk) const {
    Json::Value value;
    translate(disk, value);
    return write(value);
}

std::string VtJsonSerializer::serialize(const VtPartition& partition) const {
    Json::Value value;
    translate(partition, value);
    return write(value);
}

std::string VtJsonSerializer::serialize(const VtPath& path) const {
    Json::Value value;
    translate(path, value);
    return write(value);
}

std::string VtJsonSerializer::serialize(const VtExtension& extension) const {
    Json::Value value;
    translate(extension, value);
    return write(value);
}

namespace {

// Turns the records into one array in the same order. A single element is reused, which works
// because append stores a copy and each translate starts by replacing the old content.
template <typename Record>
Json::Value arrayOf(const std::vector<std::shared_ptr<Record>>& records) {
    Json::Value array(Json::arrayValue);
    Json::Value element;
    for (const auto& record : records) {
        if (record) {
            translate(*record, element);
        } else {
            // An empty pointer becomes null instead of being skipped, so positions in the array
            // match positions in the vector.
            element = Json::Value(Json::nullValue);
        }
        array.append(element);
    }
    return array;
}

} // namespace

std::string VtJsonSerializer::serialize(const std::vector<std::shared_ptr<VtDisk>>& disks) const {
    return write(arrayOf(disks));
}

std::string VtJsonSerializer::serialize(
    const std::vector<std::shared_ptr<VtPartition>>& partitions) const {
    return write(arrayOf(partitions));
}

std::string VtJsonSerializer::serialize(const std::vector<std::shared_ptr<VtPath>>& paths) const {
    return write(arrayOf(paths));
}

std::string VtJsonSerializer::serialize(
    const std::vector<std::shared_ptr<VtExtension>>& extensions) const {
    return write(arrayOf(extensions));
}

std::string VtJsonSerializer::serializeUndeletedFatRecord(const UndeletedFatRecord& record) const {
    Json::Value value;
    translateFromUndeletedFatRecordToJson(record, value);
    return write(value);
}

std::string VtJsonSerializer::serializeUndeletedFatRecords(
    const std::vector<UndeletedFatRecord>& records) const {
    Json::Value array(Json::arrayValue);
    Json::Value element;
    for (const auto& record : records) {
        translateFromUndeletedFatRecordToJson(record, element);
        array.append(element);
    }
    return write(array);
}

std::string VtJsonSerializer::serialize(const std::string& key, const std::string& value) const {
    Json::Value object(Json::objectValue);
    // The value is written as a JSON string even if it looks like a number: key "n" and value "5"
    // give {"n":"5"}.
    object[key] = Json::Value(value);
    return write(object);
}

// Members come out in the byte order of their names, not in the order of pairs, and of two pairs
// with the same name the later one wins. With no pairs the value stays null and the text is null.
std::string VtJsonSerializer::serializeToObject(
    const std::vector<std::pair<std::string, std::string>>& pairs) const {
    Json::Value object;
    for (const auto& pair : pairs) {
        object[pair.first] = Json::Value(pair.second);
    }
    return write(object);
}

std::string VtJsonSerializer::serializeToArray(
    const std::vector<std::pair<std::string, std::string>>& pairs) const {
    Json::Value array(Json::arrayValue);
    for (const auto& pair : pairs) {
        // Each element is a string that holds the JSON text of a one-member object, not the object
        // itself, so a reader has to parse it a second time. The order of pairs and repeated names
        // are kept.
        array.append(Json::Value(serialize(pair.first, pair.second)));
    }
    return write(array);
}

std::string VtJsonSerializer::serialize(const CommonException& exception) const {
    Json::Value value;
    translate(exception, value);
    return write(value);
}

// Reads a request in two stages: all members are sorted into the instruction, the request id and
// the parameters, and only then is the first problem raised. When that happens, request has
// already been filled with the members that could be taken.
void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::shared_ptr<VtRequest>& request) const {
    Json::Value root;
    std::string outOfRange;
    parseRequestJson(text, root, outOfRange);
    requireObject(root, text, "deSerialize", __LINE__);
    if (!request) {
        request = std::make_shared<VtRequest>();
    }
    // Comes after the parse and the object check, so text that fails those leaves a request passed
    // in by the caller untouched.
    request->reset();
    // Text that is no UTF-8 (a binary frame's bytes) is refused naming its member; the
    // answer shows such bytes as \xNN, so that it stays UTF-8. The first such member, or
    // the first number out of range, is refused once every member is read, so that the
    // answer names the instruction.
    std::string notUtf8;
    // Member names come in byte order. Text and numbers are kept as their text; a member
    // of another form keeps the form's name, so that the handler that reads it refuses it
    // by name, and a member that no handler reads does no harm.
    std::string misfit;
    // A name that occurs twice in the text is met once here, with the later value, because JsonCpp
    // keeps one value for each name.
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string name = it.name();
        VtRequest::ParameterForm form = VtRequest::FORM_TEXT;
        std::string value;
        if (it->isString()) {
            value = it->asString();
        } else if (it->isNumeric()) {
            form = VtRequest::FORM_NUMBER;
            value = it->asString();
        } else {
            form = VtRequest::FORM_OTHER;
            // For these forms value is a description for error messages, not content: a member
            // {"a":1} is carried on as "an object".
            value = it->isNull()     ? "null"
                    : it->isBool()   ? (it->asBool() ? "true" : "false")
                    : it->isArray()  ? "an array"
                                     : "an object";
        }
        const bool envelope = name == "instruction" || name == "requestId";
        // Only names and strings can bring foreign bytes in; the text of numbers and the form
        // names above are plain ASCII.
        if (!isUtf8(name) || (it->isString() && !isUtf8(value))) {
            if (notUtf8.empty())
                notUtf8 = (envelope ? "The '" + name + "' of the request"
                                    : "The parameter[" + name + "]") +
                          (isUtf8(name) ? "\n must be UTF-8 text, not '" + value + "'!"
                                        : std::string("\n must be named in UTF-8 text!"));
            continue;
        }
        if (envelope) {
            // Null, true and false are taken as their text, as they always were.
            if (it->isArray() || it->isObject()) {
                if (misfit.empty())
                    misfit = "The '" + name + "' of the request is " + value +
                             ", not text!";
                continue;
            }
            // Replaces the form name set above. For a null member it was the word null, while
            // asString gives empty text, so a null instruction reads as no instruction.
            if (form == VtRequest::FORM_OTHER)
                value = it->asString();
            if (name == "instruction")
                request->setInstruction(value);
            else
                request->setRequestId(value);
        } else {
            // The form goes along with the text, since the text alone can't tell the string "null"
            // from a null member or "5" from the number 5.
            request->addParameter(name, value, form);
        }
    }
    // Raised once every member is read, so that the answer still names the instruction.
    if (!misfit.empty())
        fail(misfit, "deSerialize", __LINE__);
    // Text that is not UTF-8 is reported before a number out of range when a request has both.
    // These two are raised with WARN_GENERAL, while the misfit above goes through fail with
    // FAIL_GENERAL.
    for (const std::string& refusal : {notUtf8, outOfRange}) {
        if (refusal.empty())
            continue;
        // "<member>\n<rule>": the instruction between them when there is one.
        const size_t cut = refusal.find('\n');
        // "The parameter[count]\n must be a number..." with the instruction search becomes "The
        // parameter[count] of 'search' must be a number...". Messages about the instruction or the
        // id itself start with "The '" and get no instruction added, nor does any message when the
        // instruction is empty.
        const std::string& instruction = request->getInstruction();
        throw CommonException(CommonException::WARN_GENERAL,
                              shownUtf8(refusal.substr(0, cut) +
                                        (instruction.empty() || refusal.compare(0, 5, "The '") == 0
                                             ? std::string()
                                             : " of '" + instruction + "'") +
                                        refusal.substr(cut + 1)),
                              FILE_NAME, "deSerialize", __LINE__);
    }
}

void VtJsonSerializer::deSerializeUndeletedFatRecords(
    const std::string& text, std::vector<UndeletedFatRecord>& records) const {
    Json::Value root;
    parseJson(text, root);
    requireArray(root, text, "deSerializeUndeletedFatRecords", __LINE__);
    // Cleared only once the text is known to be an array; an item that fails later leaves the ones
    // before it in records.
    records.clear();
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        UndeletedFatRecord record(std::string(), 0, 0);
        translateFromJsonToUndeletedFatRecord(root[i], record);
        records.push_back(record);
    }
}

// Reads one object with the members dfn, di and fi. record is replaced as a whole at the end and
// keeps its old content if anything fails.
void VtJsonSerializer::deSerializeUndeletedFatRecord(const std::string& text,
                                                     UndeletedFatRecord& record) const {
    Json::Value root;
    parseJson(text, root);
    requireObject(root, text, "deSerializeUndeletedFatRecord", __LINE__);
    translateFromJsonToUndeletedFatRecord(root, record);
}

void VtJsonSerializer::deSerialize(const std::string& text, std::shared_ptr<VtDisk>& disk) const {
    readOne(text, disk);
}

void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::shared_ptr<VtPartition>& partition) const {
    readOne(text, partition);
}

// A path passed in is updated, not replaced: members absent from the text leave its attributes
// alone, and null members mark theirs null.
void VtJsonSerializer::deSerialize(const std::string& text, std::shared_ptr<VtPath>& path) const {
    readOne(text, path);
}

void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::shared_ptr<VtExtension>& extension) const {
    readOne(text, extension);
}

void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::vector<std::shared_ptr<VtDisk>>& disks) const {
    readArray(text, disks);
}

void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::vector<std::shared_ptr<VtPartition>>& partitions) const {
    readArray(text, partitions);
}

// Every path starts fresh here, so an attribute missing from an element stays as the default
// constructor left it.
void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::vector<std::shared_ptr<VtPath>>& paths) const {
    readArray(text, paths);
}

void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::vector<std::shared_ptr<VtExtension>>& extensions) const {
    readArray(text, extensions);
}

// The error form carries the place of the failure only for negative codes, so
// those three members are required only there.
void VtJsonSerializer::deSerialize(const std::string& text,
                                   std::shared_ptr<CommonException>& exception) const {
    Json::Value root;
    parseJson(text, root);
    requireObject(root, text, "deSerialize", __LINE__);
    int32_t status = 0;
    // The code travels as decimal text, as translate writes it, so a JSON number is refused.
    const int64_t code = extractInt64AttributeValue(root, "code", 0, status);
    const std::string message = extractStringAttributeValue(root, "message", 0, status);
    const int32_t placeFlags = code < 0 ? 0 : EXTRACT_MAY_MISS;
    const std::string fileName = extractStringAttributeValue(root, "fileName", placeFlags, status);
    const std::string functionName =
        extractStringAttributeValue(root, "functionName", placeFlags, status);
    const int32_t lineNo = extractInt32AttributeValue(root, "lineNo", placeFlags, status);
    // All members have been read by now, so an existing exception object is changed completely or
    // not at all.
    if (exception) {
        exception->set(code, message, fileName, functionName, static_cast<uint32_t>(lineNo));
    } else {
        exception = std::make_shared<CommonException>(code, message, fileName, functionName,
                                                      static_cast<uint32_t>(lineNo));
    }
}

} // namespace marvolin
} // namespace velto
