// Script's control of the recorder: the object behind the package's
// record() and stop(), which the module puts on its exports under
// Symbol.for("korrin.recording"), hidden from its export table.
#pragma once

#include <napi.h>

namespace korrin {

// Makes { record(path, name, id, header, fromEnvironment), stop() }.
//
// record opens `path` for appending and queues the start of the recording:
// every library call queued after it is recorded, with `id` in its line,
// below the line `header`. It throws when the process already records (but
// for `fromEnvironment`), and reports a file that cannot be opened on
// stderr, naming it `name`. With `fromEnvironment` only the first call in
// the process does anything: the recording that KORRIN_RECORD asks for is
// started once, by whichever environment loads the module first, and another
// environment's call waits until that start is queued, so that none of its
// calls comes before it.
//
// stop ends the recording once the calls queued before it have run and
// been recorded; its promise resolves then (also when nothing records).
Napi::Object makeRecordingControl(Napi::Env env);

}  // namespace korrin
