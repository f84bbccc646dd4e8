#pragma once
// Root reads every file whatever its mode, so a test that needs "permission denied" clears, for the
// calling thread only, the two capabilities that let root ignore file modes. The permitted set is
// kept, so the destructor gives them back. Without root nothing changes (the modes already apply).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvex::test {

class FileModesApply {
public:
    FileModesApply() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FileModesApply() {
        if (changed_)
            syscall(SYS_capset, &header_, saved_);
    }
    FileModesApply(const FileModesApply &) = delete;
    FileModesApply &operator=(const FileModesApply &) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

} // namespace quorvex::test
