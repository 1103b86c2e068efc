// The standard error handlers and the reporting operations every module uses.
//
// With these handlers a fatal error and the first warning of an image end alike: the
// decompression object is destroyed and an EJPEGException carrying the message text leaves the
// public operation that was running.

#include "JdThreads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vindral {

namespace {

// Fatal error: show the message, which with the standard OutputMessage raises; should a
// replaced OutputMessage return, release everything and end the process.
void StdErrorExit(DecompressInfo* info) {
  info->Err->OutputMessage(info);
  DestroyDecompress(info);
  std::exit(1);
}

constexpr int32_t kMostWarnings = std::numeric_limits<int32_t>::max(); // where the count stops
constexpr int32_t kVerboseTraceLevel = 3; // from this trace level on every warning is shown

// Raises the warning count by count, stopping at its largest value: a count that wrapped round
// would read as negative and, passing 0, show a warning again as if it were the first.
void AddWarnings(ErrorManager* err, uint64_t count) {
  const uint64_t room = static_cast<uint64_t>(kMostWarnings - err->NumWarnings);
  err->NumWarnings += static_cast<int32_t>(count < room ? count : room);
}

// Warning (level -1) or trace message (level >= 0).
void StdEmitMessage(DecompressInfo* info, int32_t level) {
  ErrorManager* err = info->Err;
  if (level < 0) {
    // Only the first warning of an image is shown, unless tracing is verbose.
    if (err->NumWarnings == 0 || err->TraceLevel >= kVerboseTraceLevel) err->OutputMessage(info);
    AddWarnings(err, 1);
  } else if (level <= err->TraceLevel) {
    err->OutputMessage(info);
  }
}

// Destroys the object first, so the caller may only create it anew, then raises the text.
void StdOutputMessage(DecompressInfo* info) {
  char buffer[kMessageLengthMax];
  info->Err->FormatMessage(info, buffer);
  DestroyDecompress(info);
  throw EJPEGException(buffer);
}

// Appends text to out (capacity kMessageLengthMax with the terminator), left-padded with blanks
// to width.
void AppendField(char* out, size_t& used, const char* text, int width) {
  const size_t length = std::strlen(text);
  for (size_t pad = length; pad < static_cast<size_t>(width) && used + 1 < kMessageLengthMax;
       pad++) {
    out[used++] = ' ';
  }
  for (size_t i = 0; i < length && used + 1 < kMessageLengthMax; i++) out[used++] = text[i];
}

// Builds the text of the current message. %d is signed decimal, %x upper-case hexadecimal; a
// number between % and the letter is a minimum width padded with blanks (a leading 0 included).
// %s takes the string parameter. Parameters beyond those the text uses are ignored.
void StdFormatMessage(DecompressInfo* info, char* buffer) {
  ErrorManager* err = info->Err;
  const int code = err->MsgCode & 0xFF;
  const char* text = nullptr;
  if (code >= 1 && code <= err->LastMessage) {
    text = err->MessageTable[code];
  } else if (err->AddonMessageTable && code >= err->FirstAddonMessage &&
             code <= err->LastAddonMessage) {
    text = err->AddonMessageTable[code - err->FirstAddonMessage];
  }
  if (text == nullptr || text[0] == '\0') {
    err->MsgParams.I[0] = code;
    text = err->MessageTable[0];
  }

  size_t used = 0;
  int nextParam = 0;
  for (const char* p = text; *p != '\0' && used + 1 < kMessageLengthMax; p++) {
    if (*p != '%') {
      buffer[used++] = *p;
      continue;
    }
    const char* conversion = p + 1;
    int width = 0;
    while (*conversion >= '0' && *conversion <= '9') width = width * 10 + (*conversion++ - '0');
    char field[kMessageLengthMax];
    switch (*conversion) {
    case 'd':
    case 'x': {
      const int32_t value = nextParam < 8 ? err->MsgParams.I[nextParam] : 0;
      nextParam++;
      if (*conversion == 'd') {
        std::snprintf(field, sizeof field, "%d", static_cast<int>(value));
      } else {
        std::snprintf(field, sizeof field, "%X", static_cast<unsigned>(value));
      }
      break;
    }
    case 's': {
      // The string alternative shares storage with the integers: it can stand alone only.
      std::snprintf(field, sizeof field, "%.*s", static_cast<int>(sizeof err->MsgParams.S),
                    err->MsgParams.S);
      break;
    }
    case '%': std::snprintf(field, sizeof field, "%%"); break;
    default:
      // Not a conversion: keep the percent sign and go on after it.
      buffer[used++] = '%';
      continue;
    }
    AppendField(buffer, used, field, width);
    p = conversion;
  }
  buffer[used] = '\0';
}

void StdResetErrorManager(DecompressInfo* info) {
  info->Err->NumWarnings = 0;
  info->Err->MsgCode = 0;
}

void StoreParams(ErrorManager* err, int32_t code, const int32_t* params, int count) {
  err->MsgCode = code;
  for (int i = 0; i < count; i++) err->MsgParams.I[i] = params[i];
}

} // namespace

ErrorManager* StdError(ErrorManager* err) {
  err->ErrorExit = StdErrorExit;
  err->EmitMessage = StdEmitMessage;
  err->OutputMessage = StdOutputMessage;
  err->FormatMessage = StdFormatMessage;
  err->ResetErrorManager = StdResetErrorManager;
  err->TraceLevel = 0;
  err->NumWarnings = 0;
  err->MsgCode = 0;
  err->MessageTable = StandardMessageTable;
  err->LastMessage = kLastStandardMessage;
  err->AddonMessageTable = nullptr;
  err->FirstAddonMessage = 0;
  err->LastAddonMessage = 0;
  return err;
}

namespace detail {

void ReportErrorParams(DecompressInfo* info, int32_t code, const int32_t* params, int count) {
  StoreParams(info->Err, code, params, count);
  info->Err->ErrorExit(info);
  // ErrorExit must not return; a handler that does has broken the contract.
  std::abort();
}

void ReportWarningParams(DecompressInfo* info, int32_t code, const int32_t* params, int count) {
  StoreParams(info->Err, code, params, count);
  info->Err->EmitMessage(info, -1);
}

void ReportTraceParams(DecompressInfo* info, int32_t level, int32_t code, const int32_t* params,
                       int count) {
  ErrorManager* err = info->Err;
  StoreParams(err, code, params, count);
  if (count == 3 || count == 4) {
    for (int i = count; i < 8; i++) err->MsgParams.I[i] = 0;
  }
  err->EmitMessage(info, level);
}

} // namespace detail

bool WarningsOnlyCounted(const DecompressInfo* info) {
  const ErrorManager* err = info->Err;
  // A decode thread's lane records its warnings for the calling thread's manager, whose count
  // its own follows.
  const auto emit = ReplayedEmitMessage(info);
  return (emit != nullptr ? emit : err->EmitMessage) == StdEmitMessage && err->NumWarnings != 0 &&
         err->TraceLevel < kVerboseTraceLevel;
}

void CountWarnings(DecompressInfo* info, uint64_t count) {
  AddWarnings(info->Err, count);
  NoteCountedOnLane(info, count);
}

std::string MessageText(DecompressInfo* info) {
  char buffer[kMessageLengthMax];
  info->Err->FormatMessage(info, buffer);
  return buffer;
}

} // namespace vindral
