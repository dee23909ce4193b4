// Type declarations for korrin: promise-based access from Node.js to USB
// devices driven by the SiUSBXp device library.
//
// Every function and method checks its arguments at once and throws a
// TypeError ("Wrong number of arguments" or "Wrong arguments", without a
// `code`) before anything is queued. Otherwise it returns a promise that
// settles when the library call has run on the module's one background
// thread, in the order the calls were made. A call the library fails rejects
// with a DeviceError. Numbers are taken as unsigned 32-bit integers: the
// fraction is dropped and the value taken modulo 2^32. `record` and `stop`
// record a session of library calls into a file, to replay it through
// korrin/simulator. Every function and method that returns a promise takes,
// after its own arguments, a CallOptions object whose `signal` can give up a
// call while it still waits in the queue.

/// <reference types="node" />

/**
 * The Error that rejects a promise when the library call fails. Its message
 * names the operation and the status in words, such as
 * "Failed to open: device not found". It is made when the library call ends,
 * so its stack holds no frame of the code that made the call.
 */
export interface DeviceError extends Error {
  /**
   * The library's status, a signed 32-bit number other than 0 (255: device
   * not found). Absent when the call never reached the library: a read whose
   * buffer cannot be allocated ("Failed to read buffer: cannot allocate N bytes").
   */
  status?: number;
}

/**
 * The options that every function and method returning a promise takes after
 * its own arguments. An argument in that place that is no object is ignored.
 */
export interface CallOptions {
  /**
   * Gives up the call when it aborts while the call still waits in the queue
   * behind earlier calls: the promise rejects at once with an Error named
   * "AbortError" (`code` "ABORT_ERR", `cause` the signal's reason), and the
   * call never reaches the library. A signal that has aborted already rejects
   * the call before it is queued. A call that the library has already begun
   * cannot be taken back from the device: it runs to its end and settles
   * with its own outcome. Throws a TypeError (`code` "ERR_INVALID_ARG_TYPE")
   * when it is not an AbortSignal.
   */
  signal?: AbortSignal;
}

/** The library's version, as the two words it reports. */
export interface DLLVersion {
  high: number;
  low: number;
}

/**
 * One opened device, as `open` resolves it. The class itself is not exported.
 * Letting a Connection be collected does not close its device: call `close`.
 * After `close` the methods still call the library with the old handle and
 * reject with its status (1, "invalid handle").
 */
export interface Connection {
  /**
   * Reads at most `size` bytes; resolves with a new Buffer of the bytes read,
   * which may be fewer. Waits in the library up to its read timeout, holding
   * up every later call meanwhile.
   */
  read(size: number, options?: CallOptions): Promise<Buffer>;
  /**
   * Writes the bytes of `data`, copied when called (at most 4294967295 bytes;
   * more throws a RangeError); resolves with the count written.
   */
  write(data: ArrayBufferView, options?: CallOptions): Promise<number>;
  /** Flushes the device's buffers as the two flags (low 8 bits each) select; resolves with true. */
  flush(first: number, second: number, options?: CallOptions): Promise<true>;
  /** Gives the device back to the library; resolves with true. */
  close(options?: CallOptions): Promise<true>;
  /** Resolves with the device's part number, 0 to 255. */
  getPartNumber(options?: CallOptions): Promise<number>;
}

/** Resolves with the number of attached devices. */
export function getNumDevices(options?: CallOptions): Promise<number>;

/**
 * Resolves with a product text of the device at `index`; `selector` (0 when
 * missing or not a number) picks which text. The options follow the
 * selector or stand in its place: an object is never a selector.
 */
export function getProductString(
  index: number,
  selector?: number,
  options?: CallOptions,
): Promise<string>;
export function getProductString(index: number, options: CallOptions): Promise<string>;

/** Sets the library's two timeouts, read then write, for every device; resolves with true. */
export function setTimeouts(first: number, second: number, options?: CallOptions): Promise<true>;

/** Opens the device at `index`; resolves with its Connection. */
export function open(index: number, options?: CallOptions): Promise<Connection>;

/** Resolves with the library's version. */
export function getDLLVersion(options?: CallOptions): Promise<DLLVersion>;

/**
 * Starts recording every library call of this process into `file` (JSON
 * Lines, appended to; emptied first with `overwrite`), in the order in which the library ran them, from
 * every thread: the arguments as the library received them, the outcome,
 * and every byte read or written. Setting KORRIN_RECORD=<file> in the
 * environment records from the start. A file that cannot be opened or
 * written is reported once on stderr, and the application goes on. Throws
 * when the process already records.
 */
export function record(file: string, options?: RecordOptions): void;

/** Options of record(). */
export interface RecordOptions {
  /**
   * Empties the file before the recording starts, so that running a
   * recording script again makes the same fixture; default false (appends).
   */
  overwrite?: boolean;
}

/**
 * Stops recording; resolves once the calls made until now have ended and
 * are written, and the file is closed. It takes no signal: the file is
 * closed whatever happens to the script's wait.
 */
export function stop(): Promise<void>;
