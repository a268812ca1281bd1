/*
 * Turns errno values into the Win32 error numbers the rest of the program reports, and turns those
 * numbers into fixed English or Chinese text. Win32FromErrno folds several errno values into one
 * number, so the text shown for a failed POSIX call names the Win32 case, not the errno.
 * LastWin32Error applies that mapping to the calling thread's errno. The two text tables also hold
 * registry, service and pipe numbers that the errno mapping never yields, for callers that set
 * those numbers themselves. Every text is a string literal, so a returned pointer stays valid for
 * the whole run and is never freed.
 */
#include "platform/win32/win32_error.h"

#include <cerrno>

namespace platform {

// The mapping is many-to-one and cannot be reversed: EACCES, EPERM and EROFS all give
// ERROR_ACCESS_DENIED, and ENOSPC and EIO both give ERROR_WRITE_FAULT, even when the failed call
// was a read. A switch rejects two equal case labels, so adding an errno that equals one already
// listed on some system (EWOULDBLOCK and EAGAIN, or ENOTSUP and EOPNOTSUPP on Linux) stops the
// build there.
uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    // A refused connection reads as a missing file: Win32ErrorText(Win32FromErrno(ECONNREFUSED))
    // gives "The system cannot find the file specified."
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    // EAGAIN, a call that would have to wait, becomes ERROR_PIPE_BUSY rather than a general
    // failure.
    case EAGAIN: return ERROR_PIPE_BUSY;
    case ETIMEDOUT: return WAIT_TIMEOUT_ERROR;
    case EMSGSIZE: return ERROR_MORE_DATA;
    case ENOSPC:
    case EIO: return ERROR_WRITE_FAULT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // Any errno not listed, including values only some platforms define, falls to
    // ERROR_GEN_FAILURE, whose text speaks of a device not functioning.
    default: return ERROR_GEN_FAILURE;
  }
}

// errno is meaningful only right after a call that failed, so read it before any other library
// call can overwrite it. When errno is 0 this yields ERROR_SUCCESS.
uint32_t LastWin32Error() { return Win32FromErrno(errno); }

// Returns a pointer to a literal and never null. Any number outside these cases gets "Unknown
// error". The compiler checks that the case numbers stay distinct.
const char* Win32ErrorText(uint32_t error) {
  switch (error) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA: return "The data is invalid.";
    case ERROR_WRITE_FAULT: return "The system cannot write to the specified device.";
    case ERROR_READ_FAULT: return "The system cannot read from the specified device.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BROKEN_PIPE: return "The pipe has been ended.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_PIPE_BUSY: return "All pipe instances are busy.";
    case ERROR_NO_DATA: return "The pipe is being closed.";
    case ERROR_MORE_DATA: return "More data is available.";
    case WAIT_TIMEOUT_ERROR: return "The wait operation timed out.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_TOO_MANY_POSTS: return "Too many posts were made to a semaphore.";
    case ERROR_PIPE_CONNECTED: return "There is a process on other end of the pipe.";
    case ERROR_OPERATION_ABORTED:
      return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case ERROR_IO_PENDING: return "Overlapped I/O operation is in progress.";
    case ERROR_REGISTRY_CORRUPT: return "The registry is corrupted.";
    case ERROR_REGISTRY_IO_FAILED: return "An I/O operation initiated by the registry failed unrecoverably.";
    case ERROR_KEY_DELETED: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_NO_THREAD: return "A thread could not be created for the service.";
    case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED:
      return "The service cannot be started, either because it is disabled or because it has no enabled "
             "devices associated with it.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return "The service process could not connect to the service controller.";
    case ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
    case ERROR_CANCELLED: return "The operation was canceled by the user.";
    default: return "Unknown error";
  }
}

// Holds the same numbers as Win32ErrorText in the same order. A number added to one table and not
// the other gets that table's default text, in that language only.
const char* Win32ErrorTextChinese(uint32_t error) {
  switch (error) {
    case ERROR_SUCCESS: return "操作成功完成。";
    case ERROR_FILE_NOT_FOUND: return "系统找不到指定的文件。";
    case ERROR_PATH_NOT_FOUND: return "系统找不到指定的路径。";
    case ERROR_ACCESS_DENIED: return "拒绝访问。";
    case ERROR_INVALID_HANDLE: return "句柄无效。";
    case ERROR_NOT_ENOUGH_MEMORY: return "存储空间不足，无法处理此命令。";
    case ERROR_INVALID_DATA: return "数据无效。";
    case ERROR_WRITE_FAULT: return "系统无法写入指定的设备。";
    case ERROR_READ_FAULT: return "系统无法从指定的设备上读取。";
    case ERROR_GEN_FAILURE: return "连到系统上的设备没有发挥作用。";
    case ERROR_HANDLE_EOF: return "已到文件结尾。";
    case ERROR_NOT_SUPPORTED: return "不支持该请求。";
    case ERROR_FILE_EXISTS: return "文件存在。";
    case ERROR_INVALID_PARAMETER: return "参数错误。";
    case ERROR_BROKEN_PIPE: return "管道已结束。";
    case ERROR_INSUFFICIENT_BUFFER: return "传递给系统调用的数据区域太小。";
    case ERROR_INVALID_NAME: return "文件名、目录名或卷标语法不正确。";
    case ERROR_ALREADY_EXISTS: return "当文件已存在时，无法创建该文件。";
    case ERROR_PIPE_BUSY: return "所有的管道范例都在使用中。";
    case ERROR_NO_DATA: return "管道正在被关闭。";
    case ERROR_MORE_DATA: return "更多数据可用。";
    case WAIT_TIMEOUT_ERROR: return "等待的操作过时。";
    case ERROR_NO_MORE_ITEMS: return "没有可用的数据了。";
    case ERROR_TOO_MANY_POSTS: return "信号量的投递太多。";
    case ERROR_PIPE_CONNECTED: return "管道的另一端上有一个进程。";
    case ERROR_OPERATION_ABORTED: return "由于线程退出或应用程序请求，已中止 I/O 操作。";
    case ERROR_IO_PENDING: return "重叠 I/O 操作在进行中。";
    case ERROR_REGISTRY_CORRUPT: return "注册表损坏。";
    case ERROR_REGISTRY_IO_FAILED: return "由注册表启动的 I/O 操作失败并无法恢复。";
    case ERROR_KEY_DELETED: return "试图在标记为删除的注册表项上进行非法操作。";
    case ERROR_SERVICE_REQUEST_TIMEOUT: return "服务没有及时响应启动或控制请求。";
    case ERROR_SERVICE_NO_THREAD: return "无法创建此服务的线程。";
    case ERROR_SERVICE_ALREADY_RUNNING: return "服务的实例已在运行中。";
    case ERROR_SERVICE_DISABLED: return "无法启动服务，原因可能是已被禁用或与其相关联的设备没有启动。";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "指定的服务未安装。";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "服务此时无法接受控制信息。";
    case ERROR_SERVICE_NOT_ACTIVE: return "服务尚未启动。";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: return "服务进程无法连接到服务控制器上。";
    case ERROR_SERVICE_MARKED_FOR_DELETE: return "指定的服务已标记为删除。";
    case ERROR_SERVICE_EXISTS: return "指定的服务已存在。";
    case ERROR_CANCELLED: return "操作已被用户取消。";
    default: return "未知错误";
  }
}

}  // namespace platform
