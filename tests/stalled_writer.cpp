// A writer whose one write call stalls halfway: for the black-box tests of reading a file while
// another program writes it.
//
//   stalled_writer FILE BYTE
//
// Writes FILE's whole length of BYTE over it with a single pwrite, from a buffer whose pages are
// handed to the system one at a time (userfaultfd): the system moves the file's times when the
// call begins, then copies the first half, and the call stalls. "stalled" then goes to standard
// output; once a line comes on standard input the rest is handed over, the call ends, and the
// program prints "done". Status 77 where the system has no userfaultfd for this process.
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stalled_writer FILE BYTE\n");
    return 2;
  }
  const int fd = open(argv[1], O_WRONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const std::size_t pages = (size + page - 1) / page;
  const int uffd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC));
  if (uffd < 0) return 77;
  uffdio_api api{};
  api.api = UFFD_API;
  if (ioctl(uffd, UFFDIO_API, &api) != 0) return 77;
  auto* buffer = static_cast<char*>(
      mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (buffer == MAP_FAILED) return 2;
  uffdio_register range{};
  range.range.start = reinterpret_cast<unsigned long>(buffer);
  range.range.len = pages * page;
  range.mode = UFFDIO_REGISTER_MODE_MISSING;
  if (ioctl(uffd, UFFDIO_REGISTER, &range) != 0) return 77;

  std::thread writer([&] {
    const ssize_t written = pwrite(fd, buffer, size, 0);
    if (written != static_cast<ssize_t>(size)) std::perror("pwrite");
  });
  std::string fill(static_cast<std::size_t>(page), argv[2][0]);
  std::size_t served = 0;
  bool stalled = false;
  while (served < pages) {
    pollfd wait{uffd, POLLIN, 0};
    if (poll(&wait, 1, -1) <= 0) break;
    uffd_msg message{};
    if (read(uffd, &message, sizeof message) != sizeof message) continue;
    if (message.event != UFFD_EVENT_PAGEFAULT) continue;
    if (!stalled && served >= pages / 2) {
      stalled = true;
      std::cout << "stalled" << std::endl;
      std::string line;
      std::getline(std::cin, line);
    }
    uffdio_copy copy{};
    copy.dst = message.arg.pagefault.address & ~static_cast<unsigned long long>(page - 1);
    copy.src = reinterpret_cast<unsigned long>(fill.data());
    copy.len = static_cast<unsigned long long>(page);
    if (ioctl(uffd, UFFDIO_COPY, &copy) != 0) break;
    ++served;
  }
  writer.join();
  std::cout << "done" << std::endl;
  return 0;
}
