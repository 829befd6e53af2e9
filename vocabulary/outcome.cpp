/*
 * Maps each Outcome to the word the tool prints for it and to a severity rank. Severity is 0 for
 * ok, created, updated, unchanged, resealed, viewed and removed. It is 1 for seal_mismatch,
 * damaged, stale and malformed, and 2 for unstamped, orphan, unreadable and unwritable.
 */
#include <lomvik/inf/outcome.h>

namespace lomvik {

std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok:
      return "ok";
    case Outcome::created:
      return "created";
    case Outcome::updated:
      return "updated";
    case Outcome::unchanged:
      return "unchanged";
    case Outcome::resealed:
      return "resealed";
    case Outcome::viewed:
      return "viewed";
    case Outcome::seal_mismatch:
      return "seal_mismatch";
    case Outcome::damaged:
      return "damaged";
    case Outcome::stale:
      return "stale";
    case Outcome::malformed:
      return "malformed";
    case Outcome::unstamped:
      return "unstamped";
    case Outcome::orphan:
      return "orphan";
    case Outcome::unreadable:
      return "unreadable";
    case Outcome::unwritable:
      return "unwritable";
    case Outcome::removed:
      return "removed";
  }
  // Reached only for a value outside the listed enumerators, which then gets the word of
  // unreadable.
  return "unreadable";
}

int severity(Outcome outcome) {
  switch (outcome) {
    case Outcome::ok:
    case Outcome::created:
    case Outcome::updated:
    case Outcome::unchanged:
    case Outcome::resealed:
    case Outcome::viewed:
    case Outcome::removed:
      return 0;
    case Outcome::seal_mismatch:
    case Outcome::damaged:
    case Outcome::stale:
    case Outcome::malformed:
      return 1;
    case Outcome::unstamped:
    case Outcome::orphan:
    case Outcome::unreadable:
    case Outcome::unwritable:
      return 2;
  }
  // A value outside the enumerators ranks as 2, the highest severity.
  return 2;
}

}  // namespace lomvik
