/*
 * Carries one request: an instruction text, a request id and named text parameters, each with a
 * form kept beside it. The constants are the texts an instruction can be set to; nothing here
 * compares against them or acts on them. Parameters and their forms live in two containers under
 * the same names, which addParameter fills and reset empties together. Lookups leave the request
 * unchanged and give a fallback for an absent name. An object used for a second request needs
 * reset first, because a parameter already present is not replaced.
 */
#include "VtRequest.h"

namespace velto {
namespace marvolin {

// These strings are built at run time during static initialisation, so the initialiser of a global
// object in another source file must not count on them being ready.
const std::string VtRequest::INSTRUCTION_LIST_DISKS = "list_disks";
// The text has a "list_" prefix that the constant's name lacks, so search for both when tracing
// this instruction.
const std::string VtRequest::INSTRUCTION_PARTITIONS = "list_partitions";
const std::string VtRequest::INSTRUCTION_GET_OPERATIONS_TO_PARTITION = "get_operations_to_partition";
// Long tasks are named in sets: a start text, one to get progress and one to join. The same
// pattern returns below for the undelete, collect, search and recovery tasks.
const std::string VtRequest::INSTRUCTION_START_NTFS_SCAN_PARTITION_THREAD = "start_ntfs_scan_partition_thread";
const std::string VtRequest::INSTRUCTION_GET_NTFS_SCAN_PARTITION_PROGRESS = "get_ntfs_scan_partition_progress";
const std::string VtRequest::INSTRUCTION_JOIN_NTFS_SCAN_PARTITION_THREAD = "join_ntfs_scan_partition_thread";
const std::string VtRequest::INSTRUCTION_LIST_NTFS_SCANNED_PATHS = "list_ntfs_scanned_paths";
const std::string VtRequest::INSTRUCTION_READ_NTFS_FILE_CONTENTS = "read_ntfs_file_contents";
const std::string VtRequest::INSTRUCTION_UNDELETE_NTFS_SCANNED_PATH = "undelete_ntfs_scanned_path";
const std::string VtRequest::INSTRUCTION_UNDELETE_NTFS_SCANNED_PATHS = "undelete_ntfs_scanned_paths";
// This start text and the next have a single progress text and a single join text following them,
// named for undelete paths in general.
const std::string VtRequest::INSTRUCTION_START_NTFS_UNDELETE_SPECIFIED_RANGE_PATHS_THREAD = "start_ntfs_undelete_specified_range_paths_thread";
const std::string VtRequest::INSTRUCTION_START_NTFS_UNDELETE_PATHS_THREAD = "start_ntfs_undelete_paths_thread";
const std::string VtRequest::INSTRUCTION_GET_NTFS_UNDELETE_PATHS_PROGRESS = "get_ntfs_undelete_paths_progress";
const std::string VtRequest::INSTRUCTION_JOIN_NTFS_UNDELETE_PATHS_THREAD = "join_ntfs_undelete_paths_thread";
const std::string VtRequest::INSTRUCTION_INIT_FAT_UNDELETION = "init_fat_undeletion";
const std::string VtRequest::INSTRUCTION_START_FAT_COLLECT_PATHS_THREAD = "start_fat_collect_paths_thread";
const std::string VtRequest::INSTRUCTION_GET_FAT_COLLECT_PATHS_PROGRESS = "get_fat_collect_paths_progress";
const std::string VtRequest::INSTRUCTION_JOIN_FAT_COLLECT_PATHS_THREAD = "join_fat_collect_paths_thread";
const std::string VtRequest::INSTRUCTION_LIST_FAT_PATHS = "list_fat_paths";
const std::string VtRequest::INSTRUCTION_GET_FAT_COLLECTED_PATH_DB = "get_fat_collected_path_db";
const std::string VtRequest::INSTRUCTION_CLOSE_FAT_COLLECTED_PATH_DB = "close_fat_collected_path_db";
const std::string VtRequest::INSTRUCTION_CHANGE_FAT_CURRENT_DIRECTORY = "change_fat_current_directory";
const std::string VtRequest::INSTRUCTION_GET_INFOS_ABOUT_FAT_CURRENT_DIRECTORY = "get_infos_about_fat_current_directory";
const std::string VtRequest::INSTRUCTION_LIST_PATHS_IN_FAT_CURRENT_DIRECTORY = "list_paths_in_fat_current_directory";
const std::string VtRequest::INSTRUCTION_READ_FILE_CONTENTS_IN_FAT_CURRENT_DIRECTORY = "read_file_contents_in_fat_current_directory";
const std::string VtRequest::INSTRUCTION_UNDELETE_ALL_PATHS_IN_FAT_CURRENT_DIRECTORY = "undelete_all_paths_in_fat_current_directory";
const std::string VtRequest::INSTRUCTION_UNDELETE_PATHS_IN_FAT_CURRENT_DIRECTORY = "undelete_paths_in_fat_current_directory";
const std::string VtRequest::INSTRUCTION_UNDELETE_PATHS_IN_FAT_PARTITION = "undelete_paths_in_fat_partition";
const std::string VtRequest::INSTRUCTION_START_FAT_UNDELETE_PATHS_THREAD = "start_fat_undelete_paths_thread";
const std::string VtRequest::INSTRUCTION_GET_FAT_UNDELETE_PATHS_PROGRESS = "get_fat_undelete_paths_progress";
const std::string VtRequest::INSTRUCTION_JOIN_FAT_UNDELETE_PATHS_THREAD = "join_fat_undelete_paths_thread";
const std::string VtRequest::INSTRUCTION_LIST_QUARNELO_SEARCHABLE_EXTENSIONS = "list_quarnelo_searchable_extensions";
const std::string VtRequest::INSTRUCTION_ENABLE_QUARNELO_SEARCHING_EXTENSIONS = "enable_quarnelo_searching_extensions";
// Disk and partition searches have separate start texts but share the progress and join texts that
// follow.
const std::string VtRequest::INSTRUCTION_START_QUARNELO_SEARCH_DISK_THREAD = "start_quarnelo_search_disk_thread";
const std::string VtRequest::INSTRUCTION_START_QUARNELO_SEARCH_PARTITION_THREAD = "start_quarnelo_search_partition_thread";
const std::string VtRequest::INSTRUCTION_GET_QUARNELO_SEARCH_PROGRESS = "get_quarnelo_search_progress";
const std::string VtRequest::INSTRUCTION_JOIN_QUARNELO_SEARCH_THREAD = "join_quarnelo_search_thread";
const std::string VtRequest::INSTRUCTION_LIST_QUARNELO_SEARCHED_PATHS = "list_quarnelo_searched_paths";
const std::string VtRequest::INSTRUCTION_READ_QUARNELO_FILE_CONTENTS = "read_quarnelo_file_contents";
const std::string VtRequest::INSTRUCTION_RECOVERY_QUARNELO_SEARCHED_PATH = "recovery_quarnelo_searched_path";
// The spelling "choosed" is part of the text itself; correcting it on one side only would stop the
// two sides from matching.
const std::string VtRequest::INSTRUCTION_RECOVERY_QUARNELO_CHOOSED_PATHS = "recovery_quarnelo_choosed_paths";
const std::string VtRequest::INSTRUCTION_RECOVERY_QUARNELO_SEARCHED_PATHS = "recovery_quarnelo_searched_paths";
const std::string VtRequest::INSTRUCTION_START_QUARNELO_RECOVERY_PATHS_THREAD = "start_quarnelo_recovery_paths_thread";
const std::string VtRequest::INSTRUCTION_GET_QUARNELO_RECOVERY_PATHS_PROGRESS = "get_quarnelo_recovery_paths_progress";
const std::string VtRequest::INSTRUCTION_JOIN_QUARNELO_RECOVERY_PATHS_THREAD = "join_quarnelo_recovery_paths_thread";
const std::string VtRequest::INSTRUCTION_START_SUIT_SEARCH_DISK_THREAD = "start_suit_search_disk_thread";
const std::string VtRequest::INSTRUCTION_START_SUIT_SEARCH_PARTITION_THREAD = "start_suit_search_partition_thread";
const std::string VtRequest::INSTRUCTION_GET_SUIT_SEARCH_PROGRESS = "get_suit_search_progress";
const std::string VtRequest::INSTRUCTION_JOIN_SUIT_SEARCH_THREAD = "join_suit_search_thread";
const std::string VtRequest::INSTRUCTION_LIST_SUIT_QUARNELO_SEARCHED_PATHS = "list_suit_quarnelo_searched_paths";
const std::string VtRequest::INSTRUCTION_LIST_SUIT_NTFS_SCANNED_PATHS = "list_suit_ntfs_scanned_paths";
// Among the suit texts only the search has a progress text of its own; this recovery and the NTFS
// and FAT undeletes have just start and join.
const std::string VtRequest::INSTRUCTION_START_SUIT_QUARNELO_RECOVERY_PATHS_THREAD = "start_suit_quarnelo_recovery_paths_thread";
const std::string VtRequest::INSTRUCTION_JOIN_SUIT_QUARNELO_RECOVERY_PATHS_THREAD = "join_suit_quarnelo_recovery_paths_thread";
const std::string VtRequest::INSTRUCTION_START_SUIT_NTFS_UNDELETE_PATHS_THREAD = "start_suit_ntfs_undelete_paths_thread";
const std::string VtRequest::INSTRUCTION_JOIN_SUIT_NTFS_UNDELETE_PATHS_THREAD = "join_suit_ntfs_undelete_paths_thread";
const std::string VtRequest::INSTRUCTION_LIST_SUIT_PARTITIONS = "list_suit_partitions";
const std::string VtRequest::INSTRUCTION_READ_SUIT_NTFS_FILE_CONTENTS = "read_suit_ntfs_file_contents";
const std::string VtRequest::INSTRUCTION_READ_SUIT_QUARNELO_FILE_CONTENTS = "read_suit_quarnelo_file_contents";
const std::string VtRequest::INSTRUCTION_LIST_SUIT_FAT_PATHS = "list_suit_fat_paths";
const std::string VtRequest::INSTRUCTION_CLOSE_SUIT_FAT_COLLECTED_PATH_DB = "close_suit_fat_collected_path_db";
const std::string VtRequest::INSTRUCTION_CHANGE_SUIT_FAT_CURRENT_DIRECTORY = "change_suit_fat_current_directory";
const std::string VtRequest::INSTRUCTION_READ_FILE_CONTENTS_IN_SUIT_FAT_CURRENT_DIRECTORY = "read_file_contents_in_suit_fat_current_directory";
const std::string VtRequest::INSTRUCTION_START_SUIT_FAT_UNDELETE_PATHS_THREAD = "start_suit_fat_undelete_paths_thread";
const std::string VtRequest::INSTRUCTION_JOIN_SUIT_FAT_UNDELETE_PATHS_THREAD = "join_suit_fat_undelete_paths_thread";
// The capital T makes this text differ from the lower-case, underscored style of the rest, which
// matters to an exact, case-sensitive comparison.
const std::string VtRequest::INSTRUCTION_TERMINATE_CURRENT_TASK = "terminate_currentTask";
const std::string VtRequest::INSTRUCTION_RESET = "reset";

VtRequest::VtRequest() {}

// Accepts whatever text it is given and leaves the id and parameters alone, so a new instruction
// does not by itself begin a new request.
void VtRequest::setInstruction(const std::string& text) { instruction = text; }

void VtRequest::setRequestId(const std::string& text) { requestId = text; }

std::string VtRequest::getInstruction() const { return instruction; }

std::string VtRequest::getRequestId() const { return requestId; }

// The first value given for a name wins. Adding "path" as "a" and then as "b" keeps "a", along
// with the form that came with it.
void VtRequest::addParameter(const std::string& name, const std::string& value,
                             ParameterForm form) {
    // emplace reports in second whether the name was new. Writing the form only in that case keeps
    // it paired with the stored value; otherwise a rejected duplicate would still change the form.
    if (parameters.emplace(name, value).second)
        forms[name] = form;
}

// An unknown name reads as FORM_TEXT, the same answer as for a parameter added as text. To learn
// whether the name exists, use the getParameter overload with the found flag.
VtRequest::ParameterForm VtRequest::getParameterForm(const std::string& name) const {
    // Uses find rather than the index operator, which would insert an entry and is not available
    // in a const method.
    const auto it = forms.find(name);
    return it != forms.end() ? it->second : FORM_TEXT;
}

// The flag separates a parameter that is present but empty from one that is absent, since both
// return an empty string. It is written on every call, so the caller need not initialise it.
std::string VtRequest::getParameter(const std::string& name, bool& found) const {
    const auto it = parameters.find(name);
    found = it != parameters.end();
    return found ? it->second : std::string();
}

// The default replaces only an absent parameter; one added with an empty value comes back empty. A
// string literal as second argument selects this overload, because it cannot bind to the bool
// reference of the other.
std::string VtRequest::getParameter(const std::string& name,
                                    const std::string& defaultValue) const {
    const auto it = parameters.find(name);
    return it != parameters.end() ? it->second : defaultValue;
}

// Returns the object to its freshly constructed state for reuse.
void VtRequest::reset() {
    instruction.clear();
    requestId.clear();
    // Without this, values from the previous request would remain and block new ones of the same
    // name.
    parameters.clear();
    // Must go together with the parameters, or getParameterForm would still report old forms for
    // names that no longer exist.
    forms.clear();
}

} // namespace marvolin
} // namespace velto
