// Type declarations for korrin/simulator: the test control of the simulated
// SiUSBXp device library. Requiring it loads the simulated library, so that
// korrin, required afterwards in the same process, talks to the simulator.

/// <reference types="node" />

/** The ten device library functions, as the journal and scriptNext name them. */
export type LibraryFunction =
  | 'count_devices'
  | 'get_product_string'
  | 'open'
  | 'close'
  | 'read'
  | 'write'
  | 'flush_buffers'
  | 'set_timeouts'
  | 'get_part_number'
  | 'get_library_version';

/**
 * A one-shot outcome for the next call of a function. A nonzero `status` is
 * returned without simulating the call; otherwise the call is simulated and
 * the given out-values replace the simulated ones.
 */
export interface Outcomes {
  count_devices: { status?: number; count?: number };
  /** `text`: a string (written with a terminating zero) or up to 260 raw bytes. */
  get_product_string: { status?: number; text?: string | Buffer };
  /** `handle`: the handle value to hand out. */
  open: { status?: number; handle?: number };
  close: { status?: number };
  /** `data` is placed in the caller's buffer; `got` overrides the count reported. */
  read: { status?: number; data?: Buffer; got?: number };
  /** `written` overrides the count reported. */
  write: { status?: number; written?: number };
  flush_buffers: { status?: number };
  set_timeouts: { status?: number };
  /** `part`: 0 to 255. */
  get_part_number: { status?: number; part?: number };
  get_library_version: { status?: number; high?: number; low?: number };
}

/** The arguments that the library received, by function. Handles are pointer values as Numbers. */
export interface JournalArguments {
  count_devices: Record<string, never>;
  get_product_string: { index: number; selector: number };
  open: { index: number };
  close: { handle: number };
  read: { handle: number; wanted: number; bufferIsNull: boolean; overlappedIsNull: boolean };
  /** `data`: a copy of the bytes written, or null for a null pointer. */
  write: { handle: number; count: number; data: Buffer | null; overlappedIsNull: boolean };
  flush_buffers: { handle: number; first: number; second: number };
  set_timeouts: { first: number; second: number };
  get_part_number: { handle: number };
  get_library_version: Record<string, never>;
}

/** One call that reached the library, recorded as it entered. */
export type JournalEntry = {
  [F in LibraryFunction]: {
    fn: F;
    args: JournalArguments[F];
    /** The calling thread, comparable with currentThread(). */
    thread: number;
  };
}[LibraryFunction];

/**
 * Back to the defaults: device count from SIUSBXP_SIM_DEVICES or 2, default
 * timeouts, empty loopbacks, no open handles, no scripted outcomes, reads not
 * held, journal empty and on. Held reads go on and fail with status 1
 * (invalid handle), since their handles are gone.
 */
export function reset(): void;
/** Sets the number of devices, 0 to 1024; handles of removed devices stop working. */
export function setDeviceCount(n: number): void;
/**
 * One simulated device for setDevices: its product strings (selectors 0 to 4).
 * Absent fields take defaults: description "Korrin Simulated Device <serial
 * number>", link name "\\?\usb#vid_1209&pid_0002#<serial number>", vendor id
 * "1209", product id "0002" (made-up ids, reserved for testing).
 */
export interface SimulatedDevice {
  serialNumber: string;
  description?: string;
  linkName?: string;
  vendorId?: string;
  productId?: string;
}
/**
 * Replaces the devices, in index order. A device that stays (the same serial
 * number) keeps its open handles and its queued bytes wherever its index
 * moves; the handles of the devices that are gone stop working.
 */
export function setDevices(devices: readonly SimulatedDevice[]): void;
/**
 * What a device program answers a write with: bytes, a promise of them, or
 * nothing (undefined or null) for a device that stays silent.
 */
export type DeviceAnswer = Uint8Array | null | undefined | void;
/**
 * Programs the device with serial number `serialNumber` until reset() or
 * respond(serialNumber, null): `handler(bytes)` is called on the calling
 * thread for each write to it, in place of the loopback, and what it returns
 * becomes readable from the device, as a real device's answer arrives. A read
 * that waits for it ends with it or at the read timeout.
 */
export function respond(
  serialNumber: string,
  handler: ((bytes: Buffer) => DeviceAnswer | Promise<DeviceAnswer>) | null,
): void;
/** Queues a one-shot outcome for the next call of `fn`; outcomes of one function apply in order. */
export function scriptNext<F extends LibraryFunction>(fn: F, outcome?: Outcomes[F]): void;
/**
 * While on, every read blocks inside the library until released, or until the
 * read timeout set with setTimeouts passes (it then fails with status 13, read
 * timed out); off lets every held read go.
 */
export function holdReads(on: boolean): void;
/** Lets exactly one held read continue, or the next one that arrives. */
export function releaseRead(): void;
/**
 * Resolves with true once some read is held, or with false after `timeoutMs`
 * milliseconds. The event loop stays free meanwhile.
 */
export function waitForBlockedRead(timeoutMs: number): Promise<boolean>;
/** Every call of the ten functions since the last reset or clearJournal, in call order. */
export function journal(): JournalEntry[];
/** Forgets the recorded calls. */
export function clearJournal(): void;
/** Turns recording on or off (on by default). */
export function setJournal(on: boolean): void;
/** The calling thread's id, comparable with a journal entry's `thread`. */
export function currentThread(): number;
/** The number of threads of the whole process now (Linux and Windows). */
export function threadCount(): number;

/** Options of replay(). */
export interface ReplayOptions {
  /** Calls recorded as taking 1 ms or more take as long again; default false (as fast as possible). */
  timing?: boolean;
  /**
   * Replays only the calls of this recorder (its id, as korrin-replay prints
   * it) of a file that several recordings appended to; default: every call.
   */
  recorder?: string;
}

/** A loaded recording, answering the library's calls until reset() or the next replay(). */
export interface ReplaySession {
  /** The recording's file, as given to replay(). */
  readonly file: string;
  /**
   * Throws an Error naming the first call that no recorded call answered
   * (expected and got, with the line of the file), or the recorded calls
   * that never came; also once the replay was ended by reset() or another
   * replay(). Call it in afterEach, so that a failing test shows it.
   */
  verify(): void;
}

/**
 * Loads a recording made by korrin's record() or KORRIN_RECORD: every later
 * library call is answered from it by a recorded call with the same
 * operation, connection and arguments whose turn has come (calls on one
 * connection in their recorded order, setTimeouts in its place, others in
 * any order); any other call, and every call after it, fails with status
 * REPLAY_REFUSED. Throws for a file that is not a recording of a format
 * version this package reads.
 */
export function replay(file: string, options?: ReplayOptions): ReplaySession;

/** The status (1000) with which a replay refuses a call that no recorded call answers. */
export const REPLAY_REFUSED: number;
