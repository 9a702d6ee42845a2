#include "storage/ros.hpp"

namespace vyk {

Status write_ros_file(VersionStore&, std::string_view) {
    return fail(err::NotImplemented{"flush of the batch tier into read-optimized files"});
}

Result<std::vector<columnar::RecordBatchRef>> read_ros_file(const std::string&) {
    return fail(err::NotImplemented{"reading read-optimized files"});
}

}  // namespace vyk
