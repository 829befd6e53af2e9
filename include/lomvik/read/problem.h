// What can go wrong with a file: the one kind of problem that the library reports, from opening
// and reading a file up to writing an inf file; a FileOutcome (<lomvik/inf/outcome.h>) carries it
// with the file it is about and the system's error number.
#pragma once

namespace lomvik {

enum class Problem {
  none,
  read_failed,    // the file could not be opened or read; the error number tells why
  ended_early,    // it held fewer bytes than its size said
  changed,        // it was written to while it was read
  not_regular,    // a folder, a FIFO, a device or a socket, where a regular file is read
  broken_link,    // a symbolic link that leads nowhere
  foreign_link,   // a symbolic link that belongs to another user, where a run follows only its own
  locked,         // another process held a lock on it for longer than a run waits
  is_data,        // the inf file is the data file under another name (a link)
  replaced,       // its name led to another file, or to none, once it had been read or locked
  cannot_write,   // it could not be written; the error number tells why
  folder_moved,   // a folder was moved or replaced while a search was below it
  out_of_memory,  // there was not enough memory to do the work
  cancelled,      // the caller asked for the work to end while the file was read
};

}  // namespace lomvik
