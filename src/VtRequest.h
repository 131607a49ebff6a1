/*
 * Keeps a request as strings between the reading of its JSON and the work it asks for. The setters
 * and addParameter fill the object, and the getters return by value, so what a caller took stays
 * valid after reset or after the object is gone. A parameter is spread over two maps under the
 * same name, one for its text and one for the JSON form it had; a caller that cares about the type
 * asks getParameterForm besides getParameter. The instruction names are constants shared by all
 * objects.
 */
#pragma once

#include <map>
#include <string>

namespace velto {
namespace marvolin {

// One client request: its instruction, its request id and its parameters, all
// as text; with the names of every instruction of the protocol.
class VtRequest {
public:
    // These are only declared here: each needs exactly one definition in a source file, or the
    // link fails. They are objects built at start-up, so an initialiser of a static object in
    // another source file must not rely on them, as the order between source files is not fixed.
    static const std::string INSTRUCTION_LIST_DISKS;
    static const std::string INSTRUCTION_PARTITIONS;
    static const std::string INSTRUCTION_GET_OPERATIONS_TO_PARTITION;
    // The names of threaded work go together: a START, a GET with PROGRESS and a JOIN. Two STARTs
    // can share the other two, as the two NTFS undelete ones below do.
    static const std::string INSTRUCTION_START_NTFS_SCAN_PARTITION_THREAD;
    static const std::string INSTRUCTION_GET_NTFS_SCAN_PARTITION_PROGRESS;
    static const std::string INSTRUCTION_JOIN_NTFS_SCAN_PARTITION_THREAD;
    static const std::string INSTRUCTION_LIST_NTFS_SCANNED_PATHS;
    static const std::string INSTRUCTION_READ_NTFS_FILE_CONTENTS;
    static const std::string INSTRUCTION_UNDELETE_NTFS_SCANNED_PATH;
    static const std::string INSTRUCTION_UNDELETE_NTFS_SCANNED_PATHS;
    static const std::string INSTRUCTION_START_NTFS_UNDELETE_SPECIFIED_RANGE_PATHS_THREAD;
    static const std::string INSTRUCTION_START_NTFS_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_GET_NTFS_UNDELETE_PATHS_PROGRESS;
    static const std::string INSTRUCTION_JOIN_NTFS_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_INIT_FAT_UNDELETION;
    static const std::string INSTRUCTION_START_FAT_COLLECT_PATHS_THREAD;
    static const std::string INSTRUCTION_GET_FAT_COLLECT_PATHS_PROGRESS;
    static const std::string INSTRUCTION_JOIN_FAT_COLLECT_PATHS_THREAD;
    static const std::string INSTRUCTION_LIST_FAT_PATHS;
    static const std::string INSTRUCTION_GET_FAT_COLLECTED_PATH_DB;
    static const std::string INSTRUCTION_CLOSE_FAT_COLLECTED_PATH_DB;
    static const std::string INSTRUCTION_CHANGE_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_GET_INFOS_ABOUT_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_LIST_PATHS_IN_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_READ_FILE_CONTENTS_IN_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_UNDELETE_ALL_PATHS_IN_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_UNDELETE_PATHS_IN_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_UNDELETE_PATHS_IN_FAT_PARTITION;
    static const std::string INSTRUCTION_START_FAT_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_GET_FAT_UNDELETE_PATHS_PROGRESS;
    static const std::string INSTRUCTION_JOIN_FAT_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_LIST_QUARNELO_SEARCHABLE_EXTENSIONS;
    static const std::string INSTRUCTION_ENABLE_QUARNELO_SEARCHING_EXTENSIONS;
    // The disk and the partition search have a START each but one PROGRESS and one JOIN between
    // them.
    static const std::string INSTRUCTION_START_QUARNELO_SEARCH_DISK_THREAD;
    static const std::string INSTRUCTION_START_QUARNELO_SEARCH_PARTITION_THREAD;
    static const std::string INSTRUCTION_GET_QUARNELO_SEARCH_PROGRESS;
    static const std::string INSTRUCTION_JOIN_QUARNELO_SEARCH_THREAD;
    static const std::string INSTRUCTION_LIST_QUARNELO_SEARCHED_PATHS;
    static const std::string INSTRUCTION_READ_QUARNELO_FILE_CONTENTS;
    static const std::string INSTRUCTION_RECOVERY_QUARNELO_SEARCHED_PATH;
    static const std::string INSTRUCTION_RECOVERY_QUARNELO_CHOOSED_PATHS;
    static const std::string INSTRUCTION_RECOVERY_QUARNELO_SEARCHED_PATHS;
    static const std::string INSTRUCTION_START_QUARNELO_RECOVERY_PATHS_THREAD;
    static const std::string INSTRUCTION_GET_QUARNELO_RECOVERY_PATHS_PROGRESS;
    static const std::string INSTRUCTION_JOIN_QUARNELO_RECOVERY_PATHS_THREAD;
    static const std::string INSTRUCTION_START_SUIT_SEARCH_DISK_THREAD;
    static const std::string INSTRUCTION_START_SUIT_SEARCH_PARTITION_THREAD;
    static const std::string INSTRUCTION_GET_SUIT_SEARCH_PROGRESS;
    static const std::string INSTRUCTION_JOIN_SUIT_SEARCH_THREAD;
    static const std::string INSTRUCTION_LIST_SUIT_QUARNELO_SEARCHED_PATHS;
    static const std::string INSTRUCTION_LIST_SUIT_NTFS_SCANNED_PATHS;
    // The SUIT recovery and undelete names have a START and a JOIN but, unlike the SUIT search, no
    // PROGRESS name of their own.
    static const std::string INSTRUCTION_START_SUIT_QUARNELO_RECOVERY_PATHS_THREAD;
    static const std::string INSTRUCTION_JOIN_SUIT_QUARNELO_RECOVERY_PATHS_THREAD;
    static const std::string INSTRUCTION_START_SUIT_NTFS_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_JOIN_SUIT_NTFS_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_LIST_SUIT_PARTITIONS;
    static const std::string INSTRUCTION_READ_SUIT_NTFS_FILE_CONTENTS;
    static const std::string INSTRUCTION_READ_SUIT_QUARNELO_FILE_CONTENTS;
    static const std::string INSTRUCTION_LIST_SUIT_FAT_PATHS;
    static const std::string INSTRUCTION_CLOSE_SUIT_FAT_COLLECTED_PATH_DB;
    static const std::string INSTRUCTION_CHANGE_SUIT_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_READ_FILE_CONTENTS_IN_SUIT_FAT_CURRENT_DIRECTORY;
    static const std::string INSTRUCTION_START_SUIT_FAT_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_JOIN_SUIT_FAT_UNDELETE_PATHS_THREAD;
    static const std::string INSTRUCTION_TERMINATE_CURRENT_TASK;
    static const std::string INSTRUCTION_RESET;

    VtRequest();

    // The argument is any text: the compiler does not hold a caller to the names above.
    void setInstruction(const std::string& text);
    void setRequestId(const std::string& text);
    std::string getInstruction() const;
    std::string getRequestId() const;

    // The JSON form a parameter came in: text, a number (its value kept as its decimal
    // text), or none of these (null, true or false, an array, an object), whose value is
    // kept as the form's name ("null", "true", "false", "an array", "an object").
    enum ParameterForm { FORM_TEXT, FORM_NUMBER, FORM_OTHER };

    // Keeps the first value given for a name; later ones are ignored.
    void addParameter(const std::string& name, const std::string& value,
                      ParameterForm form = FORM_TEXT);
    // The form of a parameter; FORM_TEXT for one that is absent.
    ParameterForm getParameterForm(const std::string& name) const;
    // Through found a caller can tell an absent name from one given with an empty value, which the
    // text alone cannot show. A name sent as JSON null carries the text "null", the same as the
    // string "null"; only getParameterForm tells them apart, FORM_OTHER against FORM_TEXT.
    std::string getParameter(const std::string& name, bool& found) const;
    // A string literal as second argument picks this overload, since it cannot bind to the bool&
    // of the other one.
    std::string getParameter(const std::string& name, const std::string& defaultValue) const;

    // Matters when one object serves several requests: as the first value of a name is kept, a
    // parameter left over from the last request would win over the new one.
    void reset();

private:
    std::string instruction;
    std::string requestId;
    std::map<std::string, std::string> parameters;
    // Has to stay in step with parameters: a form left here without its value would give an absent
    // name something other than FORM_TEXT. The number 5 and the text "5" have the same entry in
    // parameters and differ only here.
    std::map<std::string, ParameterForm> forms;
};

} // namespace marvolin
} // namespace velto
