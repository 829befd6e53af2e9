/* The lomvik module's C part: a plain C extension over the C interface of liblomvik (lomvik.h).
 * The Python lock is released while a file is read and while a buffer of RELEASE_LOCK_FROM bytes
 * or more is checksummed; a folder run works on a thread of its own, and hands
 * its results to the iteration through a bounded queue. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <lomvik.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <structmember.h>
#include <time.h>
#include <unistd.h>

/* From this many bytes on (8 KiB), crc16 and Crc16.update let other Python threads run. Letting
 * go of the Python lock costs little when no thread waits for it, but when one does, each release
 * hands the lock over and takes it back, a switch between threads of some microseconds. Below
 * 8 KiB the CRC takes no longer than that (about 0.1 us with a carry-less multiply kernel, 2 us
 * with the portable one), so releasing the lock for a small buffer, as a stream of small updates
 * hands over, would cost the other threads more than it gave them. CPython's zlib.crc32 draws the
 * line at 5 KiB for the same reason. */
#define RELEASE_LOCK_FROM (8 * 1024)
/* The most results a folder run holds ahead of the iteration. */
#define LOMVIK_QUEUE_SIZE 1024

/* The words of the outcomes this header knows (lomvik_outcome_word), made once. */
static PyObject* outcome_words[LOMVIK_OUTCOME_COUNT];

static PyTypeObject* SummaryType;

/* --- arguments -------------------------------------------------------------------------------- */

/* A mode given by its word (lomvik_mode_word): 1, or 0 with a ValueError. */
static int mode_argument(const char* word, lomvik_mode* mode) {
  for (int value = 0; *lomvik_mode_word((lomvik_mode)value) != '\0'; ++value) {
    if (strcmp(lomvik_mode_word((lomvik_mode)value), word) == 0) {
      *mode = (lomvik_mode)value;
      return 1;
    }
  }
  PyErr_Format(PyExc_ValueError,
               "unknown mode '%s': 'update', 'create', 'reseal', 'stamp_in_place', "
               "'stamp_new', 'seal_only', 'show_data_crc' or 'show_seal'",
               word);
  return 0;
}

/* A CRC given as a value: an int from 0 to 0xffff. */
static int crc_argument(PyObject* given, lomvik_crc_value* crc) {
  if (!PyLong_Check(given)) {
    PyErr_Format(PyExc_TypeError, "value must be an int, not '%.200s'", Py_TYPE(given)->tp_name);
    return 0;
  }
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(given, &overflow);
  if (value == -1 && PyErr_Occurred()) return 0;
  if (overflow != 0 || value < 0 || value > 0xFFFF) {
    PyErr_SetString(PyExc_ValueError, "value must be from 0 to 0xffff");
    return 0;
  }
  *crc = (lomvik_crc_value)value;
  return 1;
}

/* A path: str, bytes or os.PathLike, as the file system's bytes (a new reference), not empty. */
static PyObject* path_argument(PyObject* given) {
  PyObject* bytes = NULL;
  if (!PyUnicode_FSConverter(given, &bytes)) return NULL;
  if (PyBytes_GET_SIZE(bytes) == 0) {
    Py_DECREF(bytes);
    PyErr_SetString(PyExc_ValueError, "an empty path names no file");
    return NULL;
  }
  return bytes;
}

/* The buffer of data, contiguous bytes; as hashlib, an object without a buffer is a TypeError and
 * one whose bytes are not contiguous a BufferError. */
static int get_buffer(PyObject* data, Py_buffer* view) {
  if (PyObject_GetBuffer(data, view, PyBUF_SIMPLE) == 0) return 1;
  if (PyErr_ExceptionMatches(PyExc_BufferError)) {
    PyErr_Clear();
    PyErr_SetString(PyExc_BufferError, "data must be a contiguous buffer");
  }
  return 0;
}

/* The CRC of a buffer, from crc on, the Python lock released for a large one. */
static lomvik_crc_value crc_of_buffer(lomvik_crc_value crc, const void* data, Py_ssize_t length) {
  if (length >= RELEASE_LOCK_FROM) {
    Py_BEGIN_ALLOW_THREADS crc = lomvik_crc(crc, data, (size_t)length);
    Py_END_ALLOW_THREADS
  } else {
    crc = lomvik_crc(crc, data, (size_t)length);
  }
  return crc;
}

/* --- Result ----------------------------------------------------------------------------------- */

typedef struct {
  PyObject_HEAD lomvik_result result;
  PyObject* name; /* as given, or found: str or bytes */
  PyObject* raw;  /* the name's bytes */
} ResultObject;

static PyTypeObject ResultType;

/* Keeps a result the library made: as far as both its size and this header's cover, the fields
 * beyond as 0 (a library older than this header has none of them). */
static void keep_result(lomvik_result* to, const lomvik_result* from) {
  lomvik_result_init(to);
  memcpy(to, from, from->size < sizeof *to ? from->size : sizeof *to);
  to->size = sizeof *to;
}

/* The outcome's word: one of those made once, or, for an outcome a later library added, its own. */
static PyObject* outcome_word(lomvik_outcome outcome) {
  if ((int)outcome >= 0 && (int)outcome < LOMVIK_OUTCOME_COUNT) {
    Py_INCREF(outcome_words[outcome]);
    return outcome_words[outcome];
  }
  return PyUnicode_FromString(lomvik_outcome_word(outcome));
}

/* A new Result; takes the references to name and raw. */
static PyObject* new_result(const lomvik_result* result, PyObject* name, PyObject* raw) {
  ResultObject* self = PyObject_New(ResultObject, &ResultType);
  if (self == NULL) {
    Py_XDECREF(name);
    Py_XDECREF(raw);
    return NULL;
  }
  keep_result(&self->result, result);
  self->name = name;
  self->raw = raw;
  return (PyObject*)self;
}

static void result_dealloc(ResultObject* self) {
  Py_XDECREF(self->name);
  Py_XDECREF(self->raw);
  PyObject_Free(self);
}

static PyObject* result_name(ResultObject* self, void* closure) {
  (void)closure;
  Py_INCREF(self->name);
  return self->name;
}

static PyObject* result_outcome(ResultObject* self, void* closure) {
  (void)closure;
  return outcome_word(self->result.outcome);
}

static PyObject* result_reason(ResultObject* self, void* closure) {
  (void)closure;
  if (lomvik_severity(self->result.outcome) == 0) Py_RETURN_NONE;
  const char* name = PyBytes_AS_STRING(self->raw);
  char small[256];
  const long length = lomvik_reason(&self->result, name, small, sizeof small);
  if (length < 0) return PyErr_NoMemory();
  if ((size_t)length < sizeof small) {
    return PyUnicode_DecodeUTF8(small, length, "surrogateescape");
  }
  char* text = PyMem_Malloc((size_t)length + 1);
  if (text == NULL) return PyErr_NoMemory();
  lomvik_reason(&self->result, name, text, (size_t)length + 1);
  PyObject* reason = PyUnicode_DecodeUTF8(text, length, "surrogateescape");
  PyMem_Free(text);
  return reason;
}

static PyObject* result_problem(ResultObject* self, void* closure) {
  (void)closure;
  return PyUnicode_FromString(lomvik_problem_word(self->result.problem));
}

static PyObject* result_subject(ResultObject* self, void* closure) {
  (void)closure;
  return PyUnicode_FromString(lomvik_subject_word(self->result.subject));
}

static PyObject* result_error(ResultObject* self, void* closure) {
  (void)closure;
  return PyLong_FromLong(self->result.error);
}

static PyObject* result_severity(ResultObject* self, void* closure) {
  (void)closure;
  return PyLong_FromLong(lomvik_severity(self->result.outcome));
}

static PyObject* result_failed(ResultObject* self, void* closure) {
  (void)closure;
  return PyBool_FromLong(lomvik_severity(self->result.outcome) > 0);
}

/* A CRC of the result that may not have been found: its LOMVIK_KNOWN_* flag, and where it is. */
typedef struct {
  unsigned known;
  size_t offset; /* in lomvik_result */
} OptionalCrc;

static OptionalCrc seal_field = {LOMVIK_KNOWN_SEAL, offsetof(lomvik_result, seal)};
static OptionalCrc inf_body_crc_field = {LOMVIK_KNOWN_INF_BODY_CRC,
                                         offsetof(lomvik_result, inf_body_crc)};
static OptionalCrc stamped_data_crc_field = {LOMVIK_KNOWN_STAMPED_DATA_CRC,
                                             offsetof(lomvik_result, stamped_data_crc)};
static OptionalCrc data_crc_field = {LOMVIK_KNOWN_DATA_CRC, offsetof(lomvik_result, data_crc)};

/* The CRC the closure (an OptionalCrc) names, or None where it was not found. */
static PyObject* result_optional_crc(ResultObject* self, void* closure) {
  const OptionalCrc* field = closure;
  if ((self->result.known & field->known) == 0) Py_RETURN_NONE;
  const char* result = (const char*)&self->result;
  return PyLong_FromLong(*(const lomvik_crc_value*)(result + field->offset));
}

static PyObject* result_modified_after_stamp(ResultObject* self, void* closure) {
  (void)closure;
  if ((self->result.known & LOMVIK_KNOWN_MODIFIED_AFTER_STAMP) == 0) Py_RETURN_NONE;
  return PyBool_FromLong(self->result.modified_after_stamp);
}

static PyObject* result_ownership_lost(ResultObject* self, void* closure) {
  (void)closure;
  return PyBool_FromLong(self->result.ownership_lost);
}

static PyObject* result_written(ResultObject* self, void* closure) {
  (void)closure;
  return PyBool_FromLong(self->result.written);
}

static PyObject* result_dry_run(ResultObject* self, void* closure) {
  (void)closure;
  return PyBool_FromLong(self->result.dry_run);
}

static PyObject* result_inf_size(ResultObject* self, void* closure) {
  (void)closure;
  return PyLong_FromUnsignedLongLong(self->result.inf_size);
}

static PyObject* result_repr(ResultObject* self) {
  PyObject* outcome = outcome_word(self->result.outcome);
  if (outcome == NULL) return NULL;
  PyObject* repr = PyUnicode_FromFormat("lomvik.Result(name=%R, outcome=%R)", self->name, outcome);
  Py_DECREF(outcome);
  return repr;
}

/* The fields of a result, beyond its name, as a tuple: what ==, hash() and pickling go by. */
static PyObject* result_state(const ResultObject* self) {
  const lomvik_result* r = &self->result;
  return Py_BuildValue("(iiiiIiiiiiiiKi)", (int)r->outcome, (int)r->problem, (int)r->subject,
                       r->error, r->known, (int)r->seal, (int)r->inf_body_crc,
                       (int)r->stamped_data_crc, (int)r->data_crc, r->modified_after_stamp,
                       r->written, r->dry_run, (unsigned long long)r->inf_size, r->ownership_lost);
}

static PyObject* result_richcompare(PyObject* self, PyObject* other, int op) {
  if (!PyObject_TypeCheck(other, &ResultType) || (op != Py_EQ && op != Py_NE)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const ResultObject* a = (const ResultObject*)self;
  const ResultObject* b = (const ResultObject*)other;
  int same = PyObject_RichCompareBool(a->name, b->name, Py_EQ);
  if (same < 0) return NULL;
  if (same) {
    PyObject* state_a = result_state(a);
    PyObject* state_b = state_a != NULL ? result_state(b) : NULL;
    same = state_b != NULL ? PyObject_RichCompareBool(state_a, state_b, Py_EQ) : -1;
    Py_XDECREF(state_a);
    Py_XDECREF(state_b);
    if (same < 0) return NULL;
  }
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

static Py_hash_t result_hash(ResultObject* self) {
  PyObject* state = result_state(self);
  if (state == NULL) return -1;
  PyObject* key = PyTuple_Pack(2, self->name, state);
  Py_DECREF(state);
  if (key == NULL) return -1;
  const Py_hash_t hash = PyObject_Hash(key);
  Py_DECREF(key);
  return hash;
}

static PyObject* module_object; /* the module, for pickling's reconstructor */

static PyObject* result_reduce(ResultObject* self, PyObject* unused) {
  (void)unused;
  PyObject* make = PyObject_GetAttrString(module_object, "_result");
  PyObject* state = make != NULL ? result_state(self) : NULL;
  PyObject* reduced =
      state != NULL ? Py_BuildValue("(O(OON))", make, self->name, self->raw, state) : NULL;
  Py_XDECREF(make);
  return reduced;
}

/* _result(name, raw, state): the Result that result_reduce took apart. */
static PyObject* lomvik_py_result(PyObject* module, PyObject* args) {
  (void)module;
  PyObject* name;
  PyObject* raw;
  int outcome, problem, subject, seal, inf_body_crc, stamped_data_crc, data_crc;
  unsigned long long inf_size;
  lomvik_result result;
  lomvik_result_init(&result);
  if (!PyArg_ParseTuple(args, "OO!(iiiiIiiiiiiiKi):_result", &name, &PyBytes_Type, &raw, &outcome,
                        &problem, &subject, &result.error, &result.known, &seal, &inf_body_crc,
                        &stamped_data_crc, &data_crc, &result.modified_after_stamp, &result.written,
                        &result.dry_run, &inf_size, &result.ownership_lost)) {
    return NULL;
  }
  if (!PyUnicode_Check(name) && !PyBytes_Check(name)) {
    PyErr_SetString(PyExc_TypeError, "a Result's name is str or bytes");
    return NULL;
  }
  result.outcome = (lomvik_outcome)outcome;
  result.problem = (lomvik_problem)problem;
  result.subject = (lomvik_subject)subject;
  result.seal = (lomvik_crc_value)seal;
  result.inf_body_crc = (lomvik_crc_value)inf_body_crc;
  result.stamped_data_crc = (lomvik_crc_value)stamped_data_crc;
  result.data_crc = (lomvik_crc_value)data_crc;
  result.inf_size = inf_size;
  Py_INCREF(name);
  Py_INCREF(raw);
  return new_result(&result, name, raw);
}

/* Sets key to the CRC as the JSON prints it (four hex digits), where it is known. */
static int add_crc_word(PyObject* dict, const char* key, const lomvik_result* result,
                        unsigned known, lomvik_crc_value crc) {
  if ((result->known & known) == 0) return 0;
  char text[5];
  lomvik_format_crc(crc, text);
  PyObject* word = PyUnicode_FromStringAndSize(text, 4);
  if (word == NULL) return -1;
  const int set = PyDict_SetItemString(dict, key, word);
  Py_DECREF(word);
  return set;
}

static int add_item(PyObject* dict, const char* key, PyObject* value) {
  if (value == NULL) return -1;
  const int set = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return set;
}

PyDoc_STRVAR(result_to_dict_doc,
             "to_dict($self, /)\n--\n\n"
             "The result as the JSON object the programs' --json prints for the file: name "
             "(a str: bytes that are not UTF-8 as surrogate escapes), result (the outcome), the "
             "CRCs found as four hex digits ('59d2'), modified_after_stamp, reason for a failure, "
             "ownership_lost and dry_run when true; json.dumps() gives the line.");

static PyObject* result_to_dict(ResultObject* self, PyObject* unused) {
  (void)unused;
  const lomvik_result* r = &self->result;
  PyObject* dict = PyDict_New();
  if (dict == NULL) return NULL;
  if (add_item(dict, "name",
               PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(self->raw),
                                                PyBytes_GET_SIZE(self->raw))) != 0 ||
      add_item(dict, "result", outcome_word(r->outcome)) != 0 ||
      add_crc_word(dict, "seal", r, LOMVIK_KNOWN_SEAL, r->seal) != 0 ||
      add_crc_word(dict, "inf_body_crc", r, LOMVIK_KNOWN_INF_BODY_CRC, r->inf_body_crc) != 0 ||
      add_crc_word(dict, "stamped_data_crc", r, LOMVIK_KNOWN_STAMPED_DATA_CRC,
                   r->stamped_data_crc) != 0 ||
      add_crc_word(dict, "data_crc", r, LOMVIK_KNOWN_DATA_CRC, r->data_crc) != 0 ||
      ((r->known & LOMVIK_KNOWN_MODIFIED_AFTER_STAMP) != 0 &&
       add_item(dict, "modified_after_stamp", PyBool_FromLong(r->modified_after_stamp)) != 0) ||
      (lomvik_severity(r->outcome) > 0 &&
       add_item(dict, "reason", result_reason(self, NULL)) != 0) ||
      (r->ownership_lost && add_item(dict, "ownership_lost", PyBool_FromLong(1)) != 0) ||
      (r->dry_run && add_item(dict, "dry_run", PyBool_FromLong(1)) != 0)) {
    Py_DECREF(dict);
    return NULL;
  }
  return dict;
}

static PyMethodDef result_methods[] = {
    {"to_dict", (PyCFunction)result_to_dict, METH_NOARGS, result_to_dict_doc},
    {"__reduce__", (PyCFunction)result_reduce, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef result_getset[] = {
    {"name", (getter)result_name, NULL,
     "The file the result is about, as given or found (str, or bytes when the paths were bytes): "
     "the data file; the inf file for an orphan; the folder for one that could not be read.",
     NULL},
    {"outcome", (getter)result_outcome, NULL,
     "What became of the file: the word of the programs' JSON \"result\" (\"ok\", \"created\", "
     "\"updated\", \"unchanged\", \"resealed\", \"viewed\", \"seal_mismatch\", \"damaged\", "
     "\"stale\", \"malformed\", \"unstamped\", \"orphan\", \"unreadable\", \"unwritable\", "
     "\"removed\": a file a killed stamp left behind, removed).",
     NULL},
    {"reason", (getter)result_reason, NULL,
     "For a failure, the words the programs print after FAILED (\"cannot read x: No such file or "
     "directory\"); None otherwise.",
     NULL},
    {"problem", (getter)result_problem, NULL,
     "What went wrong: \"none\", \"read_failed\", \"ended_early\", \"changed\", \"not_regular\", "
     "\"broken_link\", \"foreign_link\", \"locked\", \"is_data\", \"replaced\", \"cannot_write\", "
     "\"folder_moved\", \"out_of_memory\" or \"cancelled\".",
     NULL},
    {"subject", (getter)result_subject, NULL,
     "The file the problem is about: \"data\", \"inf\" or \"folder\".", NULL},
    {"error", (getter)result_error, NULL,
     "The system's error number (an errno value), where the problem has one; else 0.", NULL},
    {"severity", (getter)result_severity, NULL,
     "0 when all is as it should be, 1 when an inf file holds what is not right, 2 when the work "
     "could not be done: the programs' exit status for it.",
     NULL},
    {"failed", (getter)result_failed, NULL, "Whether the severity is above 0.", NULL},
    {"seal", (getter)result_optional_crc, NULL,
     "The inf file's seal (bytes 0-3) as found, once it was read and well formed; else None.",
     &seal_field},
    {"inf_body_crc", (getter)result_optional_crc, NULL,
     "The CRC of the inf file's bytes 4 to the end, as found; else None.", &inf_body_crc_field},
    {"stamped_data_crc", (getter)result_optional_crc, NULL,
     "The data CRC the inf file holds (bytes 4-7), as found; else None.", &stamped_data_crc_field},
    {"data_crc", (getter)result_optional_crc, NULL,
     "The CRC of the data file, once it was read; else None.", &data_crc_field},
    {"modified_after_stamp", (getter)result_modified_after_stamp, NULL,
     "With a data CRC that differs from the stamped one: whether the data file was modified after "
     "its inf file; else None.",
     NULL},
    {"written", (getter)result_written, NULL, "Whether the inf file was written.", NULL},
    {"ownership_lost", (getter)result_ownership_lost, NULL,
     "Whether the inf file was replaced by a new file that could not be given the old one's "
     "owner and group (a run not as root): it gives no more access than the old one did.",
     NULL},
    {"dry_run", (getter)result_dry_run, NULL,
     "A dry run's result: nothing was written, the outcome is what would have been done.", NULL},
    {"inf_size", (getter)result_inf_size, NULL,
     "For a malformed inf file, the bytes it holds, up to 8; else 0.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject ResultType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "lomvik.Result",
    .tp_basicsize = sizeof(ResultObject),
    .tp_dealloc = (destructor)result_dealloc,
    .tp_repr = (reprfunc)result_repr,
    .tp_hash = (hashfunc)result_hash,
    .tp_richcompare = result_richcompare,
    .tp_methods = result_methods,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "What became of one data file, in the programs' vocabulary. Made by stamp(), "
        "check(), crc_of_file() and the tree iterations; read-only.",
    .tp_getset = result_getset,
};

/* A result about the file named by given (str, bytes or os.PathLike) and its bytes raw. */
static PyObject* result_for(const lomvik_result* result, PyObject* given, PyObject* raw) {
  PyObject* name = PyOS_FSPath(given);
  if (name == NULL) return NULL;
  Py_INCREF(raw);
  return new_result(result, name, raw);
}

/* --- one file --------------------------------------------------------------------------------- */

PyDoc_STRVAR(stamp_doc,
             "stamp(path, mode='update', *, force=False, dry_run=False)\n--\n\n"
             "Stamps the data file at path as the programs do: its inf file is path with "
             "'.inf' appended.\n\n"
             "mode, as Lomvik-stamp decides what to write: 'update' (make a missing inf file, "
             "update one whose data file was modified after it), 'create' (a new inf file, as "
             "Lomvik-stamp -n), 'reseal' (only a wrong seal, as -i); as Lomvik writes whatever "
             "it finds: 'stamp_in_place' (Lomvik FILE), 'stamp_new' (Lomvik -n), 'seal_only' "
             "(Lomvik -i), 'show_data_crc' (Lomvik -v) and 'show_seal' (Lomvik -i -v), which "
             "write nothing. force writes over a damaged, wrongly sealed or malformed inf file "
             "(update, reseal); dry_run writes nothing and tells what would be done. In "
             "Lomvik-stamp's modes, a path that names an inf file ('x.inf') stands for its data "
             "file ('x'), as Lomvik-stamp takes it, and one without its data file is an 'orphan' "
             "left as it is; Lomvik's modes take every path as the data file, as Lomvik does.\n\n"
             "A file that cannot be read or written is a result (outcome 'unreadable' or "
             "'unwritable'), not an exception. The Python lock is released meanwhile.");

/* How often a call that reads, with the Python lock released, runs Python's signal handlers: often
 * enough that Ctrl-C (KeyboardInterrupt) ends it within a fifth of a second or so, seldom enough
 * that taking the lock costs nothing beside the reads. */
#define SIGNAL_CHECK_NS (100 * 1000 * 1000L)

/* Whether SIGNAL_CHECK_NS has passed since *last, which it then moves to now. */
static int signal_check_due(struct timespec* last) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long passed =
      (long long)(now.tv_sec - last->tv_sec) * 1000000000LL + (now.tv_nsec - last->tv_nsec);
  if (passed < SIGNAL_CHECK_NS) return 0;
  *last = now;
  return 1;
}

typedef struct {
  pthread_t caller; /* signal handlers run only on the thread that made the call */
  struct timespec last;
  int raised; /* a handler raised: its exception is set, and the call ends */
} SignalWatch;

/* The library's cancel: asked at each block read. */
static int raise_from_signals(void* context) {
  SignalWatch* watch = context;
  if (!pthread_equal(pthread_self(), watch->caller)) return 0;
  if (watch->raised) return 1;
  if (!signal_check_due(&watch->last)) return 0;
  PyGILState_STATE state = PyGILState_Ensure();
  if (PyErr_CheckSignals() != 0) watch->raised = 1;
  PyGILState_Release(state);
  return watch->raised;
}

/* The result of lomvik_stamp with options on the file at given or, without, of its check, which a
 * signal's handler that raises (Ctrl-C) ends; the Python lock is released meanwhile. */
static PyObject* one_file(PyObject* given, lomvik_stamp_options* options) {
  PyObject* raw = path_argument(given);
  if (raw == NULL) return NULL;
  lomvik_result result;
  int status;
  lomvik_result_init(&result);
  SignalWatch watch = {pthread_self(), {0, 0}, 0};
  clock_gettime(CLOCK_MONOTONIC, &watch.last);
  if (options != NULL) {
    options->cancel = raise_from_signals;
    options->cancel_context = &watch;
  }
  Py_BEGIN_ALLOW_THREADS
  status = options != NULL ? lomvik_stamp(PyBytes_AS_STRING(raw), options, &result)
                           : lomvik_check_cancellable(PyBytes_AS_STRING(raw), raise_from_signals,
                                                      &watch, &result);
  Py_END_ALLOW_THREADS
  if (watch.raised) {
    Py_DECREF(raw);
    return NULL;
  }
  PyObject* made = status == LOMVIK_DONE ? result_for(&result, given, raw) : NULL;
  if (status != LOMVIK_DONE) PyErr_SetString(PyExc_ValueError, lomvik_status_text(status));
  Py_DECREF(raw);
  return made;
}

static PyObject* lomvik_py_stamp(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static char* keywords[] = {"path", "mode", "force", "dry_run", NULL};
  PyObject* given = NULL;
  const char* mode_word = "update";
  int force = 0;
  int dry_run = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|s$pp:stamp", keywords, &given, &mode_word,
                                   &force, &dry_run)) {
    return NULL;
  }
  lomvik_stamp_options options;
  lomvik_stamp_options_init(&options);
  if (!mode_argument(mode_word, &options.mode)) return NULL;
  options.force = force;
  options.dry_run = dry_run;
  return one_file(given, &options);
}

PyDoc_STRVAR(check_doc,
             "check(path, /)\n--\n\n"
             "Checks the data file at path against its inf file, as Lomvik-check does: outcome "
             "'ok', or what is wrong ('seal_mismatch', 'damaged', 'stale', 'malformed', "
             "'unstamped', 'unreadable'). The Python lock is released meanwhile.");

static PyObject* lomvik_py_check(PyObject* module, PyObject* path) {
  (void)module;
  return one_file(path, NULL);
}

PyDoc_STRVAR(crc_of_file_doc,
             "crc_of_file(path, /)\n--\n\n"
             "The CRC of the file at path, as Lomvik -v shows it: a Result, outcome 'viewed' "
             "with the CRC in data_crc. A file that cannot be opened or read raises OSError as "
             "open() does (FileNotFoundError, PermissionError, IsADirectoryError, ...: errno and "
             "filename set); one that ends early or changes while it is read is a Result, "
             "outcome 'unreadable' with the reason. A regular file is read as far as its size, a "
             "pipe or a device to its end. The Python lock is released meanwhile.");

/* The errno that open() and read() would have raised for a file crc_of_file could not read; 0 for
 * a failure they would not have seen (a file that ended early or changed while it was read). */
static int crc_of_file_errno(const lomvik_result* result) {
  if (result->outcome != LOMVIK_OUTCOME_UNREADABLE) return 0;
  switch (result->problem) {
    case LOMVIK_PROBLEM_READ_FAILED:
      return result->error != 0 ? result->error : EIO;
    case LOMVIK_PROBLEM_NOT_REGULAR: /* pipes and devices are read: what is left is a folder */
      return EISDIR;
    case LOMVIK_PROBLEM_BROKEN_LINK:
      return ENOENT;
    default:
      return 0;
  }
}

static PyObject* lomvik_py_crc_of_file(PyObject* module, PyObject* path) {
  (void)module;
  lomvik_stamp_options options;
  lomvik_stamp_options_init(&options);
  options.mode = LOMVIK_MODE_SHOW_DATA_CRC;
  PyObject* made = one_file(path, &options);
  if (made == NULL) return NULL;
  const int error = crc_of_file_errno(&((ResultObject*)made)->result);
  if (error == 0) return made;
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path); /* as given, as open() keeps it */
  Py_DECREF(made);
  return NULL;
}

/* --- crc16 ------------------------------------------------------------------------------------ */

PyDoc_STRVAR(crc16_doc,
             "crc16(data, /, value=0)\n--\n\n"
             "The CRC of value's bytes followed by data, any bytes-like object (bytes, "
             "bytearray, memoryview, array, a NumPy array's buffer) whose bytes are contiguous: "
             "crc16(b, crc16(a)) == crc16(a + b). The int the tool prints as four hex digits: "
             "crc16(b'abc') == 0x59d2. The Python lock is released for a buffer of 8 KiB or "
             "more.");

static PyObject* lomvik_py_crc16(PyObject* module, PyObject* const* args, Py_ssize_t count,
                                 PyObject* kwnames) {
  (void)module;
  PyObject* value = count >= 2 ? args[1] : NULL;
  const Py_ssize_t keywords = kwnames != NULL ? PyTuple_GET_SIZE(kwnames) : 0;
  if (count < 1 || count > 2 || (keywords != 0 && (keywords > 1 || count + keywords > 2))) {
    PyErr_SetString(PyExc_TypeError, "crc16() takes data and an optional value");
    return NULL;
  }
  if (keywords == 1) {
    if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, 0)) ||
        PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "value") != 0) {
      PyErr_Format(PyExc_TypeError, "crc16() got an unexpected keyword argument %R",
                   PyTuple_GET_ITEM(kwnames, 0));
      return NULL;
    }
    value = args[count];
  }
  lomvik_crc_value crc = 0;
  if (value != NULL && !crc_argument(value, &crc)) return NULL;
  PyObject* data = args[0];
  if (PyBytes_CheckExact(data)) {
    return PyLong_FromLong(crc_of_buffer(crc, PyBytes_AS_STRING(data), PyBytes_GET_SIZE(data)));
  }
  Py_buffer view;
  if (!get_buffer(data, &view)) return NULL;
  crc = crc_of_buffer(crc, view.buf, view.len);
  PyBuffer_Release(&view);
  return PyLong_FromLong(crc);
}

/* --- Crc16 ------------------------------------------------------------------------------------ */

typedef struct {
  PyObject_HEAD lomvik_crc_value crc;
  PyThread_type_lock lock; /* held while the CRC is read or changed */
} Crc16Object;

static PyTypeObject Crc16Type;

static void crc16_lock(Crc16Object* self) {
  if (!PyThread_acquire_lock(self->lock, NOWAIT_LOCK)) {
    Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(self->lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
}

static Crc16Object* crc16_new_object(PyTypeObject* type, lomvik_crc_value crc) {
  Crc16Object* self = (Crc16Object*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->lock = PyThread_allocate_lock();
  if (self->lock == NULL) {
    Py_DECREF(self);
    PyErr_NoMemory();
    return NULL;
  }
  self->crc = crc;
  return self;
}

static PyObject* crc16_update_with(Crc16Object* self, PyObject* data) {
  Py_buffer view;
  if (!get_buffer(data, &view)) return NULL;
  crc16_lock(self);
  /* Other threads may run meanwhile; the lock keeps their updates and reads of this object out. */
  self->crc = crc_of_buffer(self->crc, view.buf, view.len);
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&view);
  Py_RETURN_NONE;
}

static PyObject* crc16_type_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "value", "usedforsecurity", NULL};
  PyObject* data = NULL;
  PyObject* value = NULL;
  int usedforsecurity = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$p:Crc16", keywords, &data, &value,
                                   &usedforsecurity)) {
    return NULL;
  }
  lomvik_crc_value crc = 0;
  if (value != NULL && !crc_argument(value, &crc)) return NULL;
  Crc16Object* self = crc16_new_object(type, crc);
  if (self == NULL) return NULL;
  if (data != NULL) {
    PyObject* done = crc16_update_with(self, data);
    if (done == NULL) {
      Py_DECREF(self);
      return NULL;
    }
    Py_DECREF(done);
  }
  return (PyObject*)self;
}

static void crc16_dealloc(Crc16Object* self) {
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

static lomvik_crc_value crc16_value_of(Crc16Object* self) {
  crc16_lock(self);
  const lomvik_crc_value crc = self->crc;
  PyThread_release_lock(self->lock);
  return crc;
}

PyDoc_STRVAR(
    crc16_update_doc,
    "update($self, data, /)\n--\n\nFolds the bytes of data (any bytes-like object) into the CRC. "
    "Each update is applied whole: one from another thread comes before or after it.");

static PyObject* crc16_update(Crc16Object* self, PyObject* data) {
  return crc16_update_with(self, data);
}

PyDoc_STRVAR(crc16_digest_doc,
             "digest($self, /)\n--\n\nThe CRC as two bytes, in the order the tool prints them "
             "(bytes.fromhex(hexdigest())).");

static PyObject* crc16_digest(Crc16Object* self, PyObject* unused) {
  (void)unused;
  const lomvik_crc_value crc = crc16_value_of(self);
  const char bytes[2] = {(char)(crc >> 8), (char)(crc & 0xFF)};
  return PyBytes_FromStringAndSize(bytes, 2);
}

PyDoc_STRVAR(crc16_hexdigest_doc,
             "hexdigest($self, /)\n--\n\nThe four lowercase hex digits the tool prints ('59d2').");

static PyObject* crc16_hexdigest(Crc16Object* self, PyObject* unused) {
  (void)unused;
  char text[5];
  lomvik_format_crc(crc16_value_of(self), text);
  return PyUnicode_FromStringAndSize(text, 4);
}

PyDoc_STRVAR(crc16_copy_doc, "copy($self, /)\n--\n\nA new Crc16 with this one's CRC.");

static PyObject* crc16_copy(Crc16Object* self, PyObject* unused) {
  (void)unused;
  return (PyObject*)crc16_new_object(Py_TYPE(self), crc16_value_of(self));
}

static PyObject* crc16_value(Crc16Object* self, void* closure) {
  (void)closure;
  return PyLong_FromLong(crc16_value_of(self));
}

static PyObject* crc16_name(Crc16Object* self, void* closure) {
  (void)self;
  (void)closure;
  return PyUnicode_FromString("crc16");
}

static PyObject* crc16_digest_size(Crc16Object* self, void* closure) {
  (void)self;
  (void)closure;
  return PyLong_FromLong(2);
}

static PyObject* crc16_block_size(Crc16Object* self, void* closure) {
  (void)self;
  (void)closure;
  return PyLong_FromLong(1);
}

static PyObject* crc16_repr(Crc16Object* self) {
  char text[5];
  lomvik_format_crc(crc16_value_of(self), text);
  return PyUnicode_FromFormat("<lomvik.Crc16 %s>", text);
}

static PyMethodDef crc16_methods[] = {
    {"update", (PyCFunction)crc16_update, METH_O, crc16_update_doc},
    {"digest", (PyCFunction)crc16_digest, METH_NOARGS, crc16_digest_doc},
    {"hexdigest", (PyCFunction)crc16_hexdigest, METH_NOARGS, crc16_hexdigest_doc},
    {"copy", (PyCFunction)crc16_copy, METH_NOARGS, crc16_copy_doc},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef crc16_getset[] = {
    {"value", (getter)crc16_value, NULL, "The CRC as an int (crc16() of the bytes so far).", NULL},
    {"name", (getter)crc16_name, NULL, "'crc16'.", NULL},
    {"digest_size", (getter)crc16_digest_size, NULL, "2: the CRC's bytes.", NULL},
    {"block_size", (getter)crc16_block_size, NULL, "1: the CRC takes any number of bytes.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

PyDoc_STRVAR(
    crc16_type_doc,
    "Crc16(data=b'', value=0, *, usedforsecurity=True)\n--\n\n"
    "The tool's CRC with the hashlib interface: update(), digest(), hexdigest() (the "
    "four digits the tool prints), copy(), name, digest_size and block_size; value "
    "gives the CRC as an int. value starts it from another CRC. usedforsecurity is taken as "
    "hashlib's constructors take it, and changes nothing: the CRC is no defence against "
    "someone who changes a file on purpose.\n\n"
    "Threads may share one: each update() is applied whole, before or after another "
    "thread's, and digest(), hexdigest(), copy() and value see the CRC between two "
    "updates. Updates from several threads land in the order they come, so the CRC is "
    "that of one order of the pieces: share one only where any order gives what you "
    "want, or order the updates yourself.");

static PyTypeObject Crc16Type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "lomvik.Crc16",
    .tp_basicsize = sizeof(Crc16Object),
    .tp_dealloc = (destructor)crc16_dealloc,
    .tp_repr = (reprfunc)crc16_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = crc16_type_doc,
    .tp_methods = crc16_methods,
    .tp_getset = crc16_getset,
    .tp_new = crc16_type_new,
};

/* --- folder runs ------------------------------------------------------------------------------ */

typedef struct {
  lomvik_result result;
  char* name;
  size_t length;
} QueuedResult;

typedef struct {
  PyObject_HEAD
      /* What the run does. */
      int stamp;
  int names_as_bytes;
  char** paths;
  size_t path_count;
  char** excludes;
  size_t exclude_count;
  char** run_id; /* none, or the run id alone */
  size_t run_id_count;
  char** report; /* none, or the report's path alone */
  size_t report_count;
  char* state; /* the state file, or NULL */
  lomvik_tree_options options;
  /* The run, on a thread of its own, in the process that started it. */
  pthread_t thread;
  pid_t process;
  int started;
  int joining; /* a thread of Python's waits for the run's thread to end */
  int joined;
  /* Python's threads take the mutex with the Python lock released, and release it before they take
   * the Python lock again: one that held the mutex while it waited for the Python lock would wait
   * for ever on one that held the Python lock while it waited for the mutex. */
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  QueuedResult queue[LOMVIK_QUEUE_SIZE];
  size_t first; /* guarded by mutex, as are the fields below */
  size_t count;
  int stop;     /* the iteration is closed: the run is to stop */
  int finished; /* the run returned */
  int status;
  lomvik_summary summary;
  PyObject* summary_object;
  PyObject* facts; /* set by the Python part, for the summary (Summary.to_dict) */
  int count_ahead; /* set by the Python part: the run counts its files ahead of the work */
  uint64_t total;  /* the results the run hands on, once total_known (set atomically) */
  int total_known;
} TreeRunObject;

static PyTypeObject TreeRunType;

static int tree_callback(void* context, const char* name, const lomvik_result* result) {
  TreeRunObject* run = context;
  const size_t length = strlen(name);
  char* copy = malloc(length + 1);
  pthread_mutex_lock(&run->mutex);
  while (!run->stop && run->count == LOMVIK_QUEUE_SIZE) {
    pthread_cond_wait(&run->changed, &run->mutex);
  }
  if (run->stop || copy == NULL) {
    pthread_mutex_unlock(&run->mutex);
    free(copy);
    return 1;
  }
  memcpy(copy, name, length + 1);
  QueuedResult* slot = &run->queue[(run->first + run->count) % LOMVIK_QUEUE_SIZE];
  keep_result(&slot->result, result);
  slot->name = copy;
  slot->length = length;
  ++run->count;
  pthread_cond_broadcast(&run->changed);
  pthread_mutex_unlock(&run->mutex);
  return 0;
}

/* The run's total, told from one of its threads. */
static void tree_total(void* context, uint64_t results) {
  TreeRunObject* run = context;
  __atomic_store_n(&run->total, results, __ATOMIC_RELAXED);
  __atomic_store_n(&run->total_known, 1, __ATOMIC_RELEASE);
}

/* The run's cancel: a run closed stops at once, the files being read included, not at the next
 * result it hands on. */
static int tree_cancelled(void* context) {
  TreeRunObject* run = context;
  return __atomic_load_n(&run->stop, __ATOMIC_RELAXED);
}

static void* tree_thread(void* context) {
  TreeRunObject* run = context;
  lomvik_summary summary;
  lomvik_summary_init(&summary);
  const int status = (run->stamp ? lomvik_stamp_tree : lomvik_check_tree)(
      (const char* const*)run->paths, run->path_count, &run->options, tree_callback, run, &summary);
  pthread_mutex_lock(&run->mutex);
  run->status = status;
  run->summary = summary;
  run->finished = 1;
  pthread_cond_broadcast(&run->changed);
  pthread_mutex_unlock(&run->mutex);
  return NULL;
}

static void free_strings(char** strings, size_t count) {
  if (strings == NULL) return;
  for (size_t i = 0; i < count; ++i) PyMem_RawFree(strings[i]);
  PyMem_RawFree(strings);
}

/* Whether the run was started by another process: a child forked while it went on inherits it
 * without its thread, which lives on in the parent alone. */
static int tree_inherited(const TreeRunObject* run) {
  return run->started && !run->joined && run->process != getpid();
}

static PyObject* tree_inherited_error(void) {
  PyErr_SetString(PyExc_RuntimeError,
                  "this run was started by another process (this one was forked from it while "
                  "the run went on): it cannot go on here; start a run of this process's own");
  return NULL;
}

/* Stops the run, if it is still going, and waits for its thread. */
static void tree_close_run(TreeRunObject* run) {
  if (!run->started || run->joined || run->joining) return;
  run->joining = 1; /* read and written with the Python lock held */
  Py_BEGIN_ALLOW_THREADS pthread_mutex_lock(&run->mutex);
  __atomic_store_n(&run->stop, 1, __ATOMIC_RELAXED);
  pthread_cond_broadcast(&run->changed);
  pthread_mutex_unlock(&run->mutex);
  pthread_join(run->thread, NULL);
  pthread_mutex_lock(&run->mutex);
  while (run->count != 0) {
    free(run->queue[run->first].name);
    run->first = (run->first + 1) % LOMVIK_QUEUE_SIZE;
    --run->count;
  }
  pthread_mutex_unlock(&run->mutex);
  Py_END_ALLOW_THREADS run->joined = 1;
}

static void tree_dealloc(TreeRunObject* run) {
  if (!tree_inherited(run)) {
    tree_close_run(run);
    pthread_mutex_destroy(&run->mutex);
    pthread_cond_destroy(&run->changed);
  }
  /* An inherited run's thread, and whoever held its mutex, are in the parent: its queue, mutex and
   * condition are left as they are, and only the memory that is this process's own is freed. */
  free_strings(run->paths, run->path_count);
  free_strings(run->excludes, run->exclude_count);
  free_strings(run->run_id, run->run_id_count);
  free_strings(run->report, run->report_count);
  PyMem_RawFree(run->state);
  Py_XDECREF(run->summary_object);
  Py_XDECREF(run->facts);
  PyObject_Free(run);
}

/* A number only a run with a state has: number, or None for a run without one. */
static PyObject* state_number(int with_state, PyObject* number) {
  if (with_state || number == NULL) return number;
  Py_DECREF(number);
  Py_INCREF(Py_None);
  return Py_None;
}

static PyStructSequence_Desc summary_desc;

/* A summary as lomvik.Summary; stopped: the run was stopped early; with_state: it kept a state
 * (else the numbers only a state has are None); facts (may be null): what Summary.to_dict() adds
 * of the run, as the module's Python part gave it. */
static PyObject* summary_object(const lomvik_summary* made, int stopped, int with_state,
                                PyObject* facts) {
  PyObject* counts = PyDict_New();
  PyObject* summary = PyStructSequence_New(SummaryType);
  if (counts == NULL || summary == NULL) goto failed;
  for (int i = 0; i < LOMVIK_OUTCOME_COUNT; ++i) {
    PyObject* count = PyLong_FromUnsignedLongLong(made->counts[i]);
    if (count == NULL || PyDict_SetItem(counts, outcome_words[i], count) != 0) {
      Py_XDECREF(count);
      goto failed;
    }
    Py_DECREF(count);
  }
  PyObject* fields[] = {PyLong_FromUnsignedLongLong(made->files),
                        PyLong_FromUnsignedLongLong(made->failed),
                        counts,
                        PyLong_FromLong(made->status),
                        PyBool_FromLong(made->durable),
                        PyLong_FromLong(made->durability_error),
                        PyBool_FromLong(stopped),
                        PyLong_FromUnsignedLongLong(made->expected),
                        PyLong_FromUnsignedLongLong(made->verified),
                        PyBool_FromLong(made->complete),
                        state_number(with_state, PyLong_FromUnsignedLongLong(made->remaining)),
                        state_number(with_state, made->oldest_verified < 0
                                                     ? (Py_INCREF(Py_None), Py_None)
                                                     : PyLong_FromLongLong(made->oldest_verified)),
                        PyBool_FromLong(made->limit_reached)};
  counts = NULL;
  for (Py_ssize_t i = 0; i < (Py_ssize_t)(sizeof fields / sizeof fields[0]); ++i) {
    if (fields[i] == NULL) {
      for (Py_ssize_t j = i + 1; j < (Py_ssize_t)(sizeof fields / sizeof fields[0]); ++j) {
        Py_XDECREF(fields[j]);
      }
      goto failed;
    }
    PyStructSequence_SET_ITEM(summary, i, fields[i]);
  }
  /* The facts follow the fields, past the sequence: not in its tuple, ==, or repr. */
  if (facts == NULL) facts = Py_None;
  Py_INCREF(facts);
  PyStructSequence_SET_ITEM(summary, (Py_ssize_t)(sizeof fields / sizeof fields[0]), facts);
  return summary;
failed:
  Py_XDECREF(counts);
  Py_XDECREF(summary);
  return NULL;
}

/* Why the state file could not be used: OSError where the system said why, RuntimeError else. */
static PyObject* state_error(const TreeRunObject* run) {
  static const char* const reasons[] = {
      "",
      "it is not a Lomvik state file",
      "it is the state file of a newer Lomvik",
      "it is damaged",
      "it is in use by another run",
      "it, or its journal, is a link that belongs to another user",
      "it cannot be opened",
      "it cannot be written",
  };
  const int error = run->summary.state_error;
  const char* reason = error > 0 && error < (int)(sizeof reasons / sizeof reasons[0])
                           ? reasons[error]
                           : "it cannot be used";
  if (run->summary.state_errno != 0) {
    PyObject* name = PyUnicode_DecodeFSDefault(run->state);
    if (name == NULL) return NULL;
    PyObject* text = PyUnicode_FromFormat("%s: %s", reason, strerror(run->summary.state_errno));
    if (text != NULL) {
      PyObject* arguments = Py_BuildValue("(iOO)", run->summary.state_errno, text, name);
      if (arguments != NULL) PyErr_SetObject(PyExc_OSError, arguments);
      Py_XDECREF(arguments);
    }
    Py_XDECREF(text);
    Py_DECREF(name);
    return NULL;
  }
  PyErr_Format(PyExc_RuntimeError, "state file %s: %s", run->state, reason);
  return NULL;
}

/* The summary of a run that ended, as lomvik.Summary; an exception for one that could not go on. */
static PyObject* tree_summary_of(TreeRunObject* run) {
  if (run->summary_object != NULL) return run->summary_object;
  if (run->status == LOMVIK_ERROR_MEMORY) return PyErr_NoMemory();
  if (run->status == LOMVIK_ERROR_STATE) return state_error(run);
  if (run->status != LOMVIK_DONE && run->status != LOMVIK_STOPPED) {
    PyErr_Format(PyExc_RuntimeError, "the run could not go on: %s",
                 lomvik_status_text(run->status));
    return NULL;
  }
  run->summary_object =
      summary_object(&run->summary, run->status == LOMVIK_STOPPED, run->state != NULL, run->facts);
  return run->summary_object;
}

static int tree_start(TreeRunObject* run) {
  if (run->started) return 1;
  run->process = getpid();
  run->options.count_ahead = run->count_ahead;
  if (pthread_create(&run->thread, NULL, tree_thread, run) != 0) {
    PyErr_SetString(PyExc_RuntimeError, "no thread could be started for the run");
    return 0;
  }
  run->started = 1;
  return 1;
}

/* Moves the first result of the queue to item, with the mutex held: 1, or 0 when there is none. */
static int tree_pop(TreeRunObject* run, QueuedResult* item) {
  if (run->count == 0) return 0;
  *item = run->queue[run->first];
  run->first = (run->first + 1) % LOMVIK_QUEUE_SIZE;
  --run->count;
  pthread_cond_broadcast(&run->changed);
  return 1;
}

/* Takes the next result into item, waiting for it with the Python lock released: 1, 0 once the
 * run has ended and every result was taken, or -1 when a signal's handler raised meanwhile. */
static int tree_take(TreeRunObject* run, QueuedResult* item) {
  struct timespec last;
  clock_gettime(CLOCK_MONOTONIC, &last);
  for (;;) {
    int taken, over;
    Py_BEGIN_ALLOW_THREADS pthread_mutex_lock(&run->mutex);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += SIGNAL_CHECK_NS;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_nsec -= 1000000000L;
      ++until.tv_sec;
    }
    int waited_out = 0;
    while (run->count == 0 && !run->finished && !waited_out) {
      waited_out = pthread_cond_timedwait(&run->changed, &run->mutex, &until) == ETIMEDOUT;
    }
    taken = tree_pop(run, item);
    over = run->finished;
    pthread_mutex_unlock(&run->mutex);
    Py_END_ALLOW_THREADS if (taken || over) return taken;
    /* Still waiting: Ctrl-C ends the wait (the run goes on until it is closed). */
    if (signal_check_due(&last) && PyErr_CheckSignals() != 0) return -1;
  }
}

static PyObject* tree_next(TreeRunObject* run) {
  if (tree_inherited(run)) return tree_inherited_error();
  if (run->joined || (!run->started && run->stop)) return NULL;
  if (!tree_start(run)) return NULL;
  QueuedResult item;
  const int taken = tree_take(run, &item);
  if (taken < 0) return NULL; /* a signal's handler raised */
  if (!taken) {
    tree_close_run(run);
    /* The end of the iteration (NULL without an exception), or the exception of a run that could
     * not go on. */
    tree_summary_of(run);
    return NULL;
  }
  PyObject* raw = PyBytes_FromStringAndSize(item.name, (Py_ssize_t)item.length);
  PyObject* name = NULL;
  if (raw != NULL) {
    if (run->names_as_bytes) {
      name = raw;
      Py_INCREF(name);
    } else {
      name = PyUnicode_DecodeFSDefaultAndSize(item.name, (Py_ssize_t)item.length);
    }
  }
  free(item.name);
  if (name == NULL) {
    Py_XDECREF(raw);
    return NULL;
  }
  return new_result(&item.result, name, raw);
}

PyDoc_STRVAR(tree_summary_doc,
             "The Summary of the run, once it is over (its iteration ended, or it was closed); "
             "None until then, and for a run closed before it began.");

static PyObject* tree_summary(TreeRunObject* run, void* closure) {
  (void)closure;
  /* Reading it takes no result away from the iteration. */
  if (tree_inherited(run)) return tree_inherited_error();
  if (!run->joined) Py_RETURN_NONE;
  PyObject* summary = tree_summary_of(run);
  Py_XINCREF(summary);
  return summary;
}

PyDoc_STRVAR(tree_close_doc,
             "close($self, /)\n--\n\nStops the run where it is (the file being read is not read "
             "on, and what "
             "was written so far is made durable) and ends the iteration; the summary then counts "
             "what was handed on.");

static PyObject* tree_close(TreeRunObject* run, PyObject* unused) {
  (void)unused;
  if (tree_inherited(run)) Py_RETURN_NONE; /* nothing of it runs here */
  if (!run->started) {
    run->stop = 1;
    Py_RETURN_NONE;
  }
  tree_close_run(run);
  Py_RETURN_NONE;
}

static PyObject* tree_enter(TreeRunObject* run, PyObject* unused) {
  (void)unused;
  Py_INCREF(run);
  return (PyObject*)run;
}

static PyObject* tree_exit(TreeRunObject* run, PyObject* args) {
  (void)args;
  return tree_close(run, NULL);
}

static PyMethodDef tree_methods[] = {
    {"close", (PyCFunction)tree_close, METH_NOARGS, tree_close_doc},
    {"__enter__", (PyCFunction)tree_enter, METH_NOARGS, NULL},
    {"__exit__", (PyCFunction)tree_exit, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(tree_total_doc,
             "The results the run will hand on, for a progress bar: None until its search has "
             "counted them (early with count_ahead=True, else once the search has ended, a few "
             "hundred files before the end), then the count.");

static PyObject* tree_total_get(TreeRunObject* run, void* closure) {
  (void)closure;
  if (!__atomic_load_n(&run->total_known, __ATOMIC_ACQUIRE)) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(__atomic_load_n(&run->total, __ATOMIC_RELAXED));
}

static PyMemberDef tree_members[] = {
    {"_facts", T_OBJECT, offsetof(TreeRunObject, facts), 0, NULL},
    {"_count_ahead", T_INT, offsetof(TreeRunObject, count_ahead), 0, NULL},
    {NULL, 0, 0, 0, NULL}};

static PyGetSetDef tree_getset[] = {{"summary", (getter)tree_summary, NULL, tree_summary_doc, NULL},
                                    {"total", (getter)tree_total_get, NULL, tree_total_doc, NULL},
                                    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject TreeRunType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "lomvik.TreeRun",
    .tp_basicsize = sizeof(TreeRunObject),
    .tp_dealloc = (destructor)tree_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "The results of a folder run (check_tree(), stamp_tree()), one per file as the "
        "programs print their lines; the run begins with the iteration, on a thread of its "
        "own, and summary tells what it did once the iteration has ended.",
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)tree_next,
    .tp_methods = tree_methods,
    .tp_getset = tree_getset,
    .tp_members = tree_members,
};

/* The bytes of a list of bytes objects, copied for the run's thread. */
static char** copy_strings(PyObject* list, size_t* count) {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  char** strings = PyMem_RawCalloc((size_t)size + 1, sizeof(char*));
  if (strings == NULL) return NULL;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyBytes_Check(item)) {
      free_strings(strings, (size_t)i);
      PyErr_SetString(PyExc_TypeError, "paths and patterns are passed as bytes");
      return NULL;
    }
    const size_t length = (size_t)PyBytes_GET_SIZE(item);
    strings[i] = PyMem_RawMalloc(length + 1);
    if (strings[i] == NULL) {
      free_strings(strings, (size_t)i);
      return NULL;
    }
    memcpy(strings[i], PyBytes_AS_STRING(item), length + 1);
  }
  *count = (size_t)size;
  return strings;
}

/* _tree(stamp, paths, excludes, names_as_bytes, mode, force, dry_run, unstamped, ignore_missing,
 * jobs, shard_index, shard_count, run_id, report, state, max_bytes, max_duration,
 * forget_missing): the TreeRun behind check_tree() and stamp_tree(), which check the arguments;
 * mode is the mode's word; run_id and report are lists of none or one bytes; state bytes or None. */
static PyObject* lomvik_py_tree(PyObject* module, PyObject* args) {
  (void)module;
  int stamp, names_as_bytes, force, dry_run, unstamped, ignore_missing;
  const char* mode_word;
  lomvik_mode mode;
  unsigned jobs, shard_index, shard_count;
  PyObject* paths;
  PyObject* excludes;
  PyObject* run_id;
  PyObject* report;
  PyObject* state;
  unsigned long long max_bytes, max_duration;
  int forget_missing;
  if (!PyArg_ParseTuple(args, "pO!O!psiiiiIIIO!O!OKKp:_tree", &stamp, &PyList_Type, &paths,
                        &PyList_Type, &excludes, &names_as_bytes, &mode_word, &force, &dry_run,
                        &unstamped, &ignore_missing, &jobs, &shard_index, &shard_count,
                        &PyList_Type, &run_id, &PyList_Type, &report, &state, &max_bytes,
                        &max_duration, &forget_missing)) {
    return NULL;
  }
  if (state != Py_None && !PyBytes_Check(state)) {
    PyErr_SetString(PyExc_TypeError, "the state is passed as bytes");
    return NULL;
  }
  if (!mode_argument(mode_word, &mode)) return NULL;
  TreeRunObject* run = PyObject_New(TreeRunObject, &TreeRunType);
  if (run == NULL) return NULL;
  memset((char*)run + sizeof(PyObject), 0, sizeof(TreeRunObject) - sizeof(PyObject));
  lomvik_tree_options_init(&run->options);
  pthread_mutex_init(&run->mutex, NULL);
  pthread_cond_init(&run->changed, NULL);
  run->stamp = stamp;
  run->names_as_bytes = names_as_bytes;
  run->paths = copy_strings(paths, &run->path_count);
  run->excludes = copy_strings(excludes, &run->exclude_count);
  run->run_id = copy_strings(run_id, &run->run_id_count);
  run->report = copy_strings(report, &run->report_count);
  if (run->paths == NULL || run->excludes == NULL || run->run_id == NULL || run->report == NULL) {
    Py_DECREF(run);
    return PyErr_Occurred() ? NULL : PyErr_NoMemory();
  }
  if (state != Py_None) {
    const size_t length = (size_t)PyBytes_GET_SIZE(state);
    run->state = PyMem_RawMalloc(length + 1);
    if (run->state == NULL) {
      Py_DECREF(run);
      return PyErr_NoMemory();
    }
    memcpy(run->state, PyBytes_AS_STRING(state), length + 1);
    run->options.state = run->state;
    run->options.max_bytes = max_bytes;
    run->options.max_duration = max_duration;
    run->options.forget_missing = forget_missing;
  }
  run->options.mode = mode;
  run->options.force = force;
  run->options.dry_run = dry_run;
  run->options.unstamped = unstamped;
  run->options.ignore_missing = ignore_missing;
  run->options.excludes = (const char* const*)run->excludes;
  run->options.exclude_count = run->exclude_count;
  run->options.most_workers = jobs;
  run->options.shard_index = shard_index;
  run->options.shard_count = shard_count;
  run->options.run_id = run->run_id_count != 0 ? run->run_id[0] : NULL;
  run->options.report = run->report_count != 0 ? run->report[0] : NULL;
  run->options.cancel = tree_cancelled;
  run->options.cancel_context = run;
  run->options.total = tree_total;
  run->options.total_context = run;
  return (PyObject*)run;
}

/* _merge(reports): lomvik_merge over the reports (a list of bytes): the Summary of the whole run,
 * or (None, reason) when they cannot be merged. */
static PyObject* lomvik_py_merge(PyObject* module, PyObject* list) {
  (void)module;
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "reports are passed as a list of bytes");
    return NULL;
  }
  size_t count = 0;
  char** reports = copy_strings(list, &count);
  if (reports == NULL) return PyErr_Occurred() ? NULL : PyErr_NoMemory();
  lomvik_summary summary;
  lomvik_summary_init(&summary);
  char reason[4096];
  int status;
  Py_BEGIN_ALLOW_THREADS status =
      lomvik_merge((const char* const*)reports, count, &summary, reason, sizeof reason);
  Py_END_ALLOW_THREADS free_strings(reports, count);
  if (status == LOMVIK_REFUSED) return Py_BuildValue("(Os)", Py_None, reason);
  if (status == LOMVIK_ERROR_MEMORY) return PyErr_NoMemory();
  if (status != LOMVIK_DONE) {
    PyErr_Format(PyExc_RuntimeError, "the merge could not be done: %s", lomvik_status_text(status));
    return NULL;
  }
  return summary_object(&summary, 0, 0, NULL);
}

/* --- the module ------------------------------------------------------------------------------- */

static PyStructSequence_Field summary_fields[] = {
    {"files", "results handed on"},
    {"failed", "of which failures"},
    {"counts", "a dict: the results of each outcome, by its word"},
    {"status",
     "the program's exit status: the highest severity, or 2 when no file was found or "
     "what was written could not be made durable"},
    {"durable", "every file system written to was made durable (always True for a check)"},
    {"durability_error", "the system's error number of the first that was not; else 0"},
    {"stopped", "the run was stopped early (close())"},
    {"expected", "the files the run meant to check (of its shard only)"},
    {"verified", "the files it checked"},
    {"complete", "the run ran to its end (not stopped)"},
    {"remaining", "with a state: the files found yet to be read whole in its cycle; else None"},
    {"oldest_verified",
     "with a state: when the least recently verified file found was last read whole, in seconds "
     "since 1970 (None when none was, or without a state)"},
    {"limit_reached", "a limit (max_bytes, max_duration) ended the reading early"},
    {"_facts", "what to_dict() adds of the run: its program, PATHs, run id, shard, ..."},
    {NULL, NULL}};

static PyStructSequence_Desc summary_desc = {"lomvik.Summary",
                                             "What a folder run did, as the programs' JSON "
                                             "summary tells it.",
                                             summary_fields, 10};

static PyMethodDef module_methods[] = {
    {"crc16", (PyCFunction)(void (*)(void))lomvik_py_crc16, METH_FASTCALL | METH_KEYWORDS,
     crc16_doc},
    {"crc_of_file", (PyCFunction)lomvik_py_crc_of_file, METH_O, crc_of_file_doc},
    {"stamp", (PyCFunction)(void (*)(void))lomvik_py_stamp, METH_VARARGS | METH_KEYWORDS,
     stamp_doc},
    {"check", (PyCFunction)lomvik_py_check, METH_O, check_doc},
    {"_tree", (PyCFunction)lomvik_py_tree, METH_VARARGS, NULL},
    {"_merge", (PyCFunction)lomvik_py_merge, METH_O, NULL},
    {"_result", (PyCFunction)lomvik_py_result, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "lomvik._lomvik",
    "The C part of the lomvik module, over liblomvik's C interface.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL};

PyMODINIT_FUNC PyInit__lomvik(void) {
  for (int i = 0; i < LOMVIK_OUTCOME_COUNT; ++i) {
    if (outcome_words[i] == NULL) {
      outcome_words[i] = PyUnicode_InternFromString(lomvik_outcome_word((lomvik_outcome)i));
      if (outcome_words[i] == NULL) return NULL;
    }
  }
  if (PyType_Ready(&ResultType) < 0 || PyType_Ready(&Crc16Type) < 0 ||
      PyType_Ready(&TreeRunType) < 0) {
    return NULL;
  }
  if (SummaryType == NULL) {
    SummaryType = PyStructSequence_NewType(&summary_desc);
    if (SummaryType == NULL) return NULL;
  }
  PyObject* module = PyModule_Create(&module_def);
  if (module == NULL) return NULL;
  module_object = module; /* borrowed: the module lives as long as the process */
  Py_INCREF(&ResultType);
  Py_INCREF(&Crc16Type);
  Py_INCREF(&TreeRunType);
  Py_INCREF(SummaryType);
  if (PyModule_AddObject(module, "Result", (PyObject*)&ResultType) != 0 ||
      PyModule_AddObject(module, "Crc16", (PyObject*)&Crc16Type) != 0 ||
      PyModule_AddObject(module, "TreeRun", (PyObject*)&TreeRunType) != 0 ||
      PyModule_AddObject(module, "Summary", (PyObject*)SummaryType) != 0 ||
      PyModule_AddStringConstant(module, "kernel", lomvik_kernel()) != 0 ||
      PyModule_AddIntConstant(module, "_MOST_WORKERS", LOMVIK_MOST_WORKERS) != 0 ||
      PyModule_AddStringConstant(module, "library_version", lomvik_version_string()) != 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
