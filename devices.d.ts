// Type declarations for korrin/devices: devices by what they are, not by
// index. Every call goes through korrin's functions, and so through its one
// worker queue, in order with every other call.

/// <reference types="node" />

import type { EventEmitter } from 'node:events';
import type { Connection, DeviceError } from './index';

export type { Connection, DeviceError };

/** One attached device: its index now, and its five product strings as getProductString gives them. */
export interface Device {
  index: number;
  /** Selector 0. */
  serialNumber: string;
  /** Selector 1. */
  description: string;
  /** Selector 2. */
  linkName: string;
  /** Selector 3, as the library writes it (hexadecimal text, such as "1209"). */
  vendorId: string;
  /** Selector 4, as the library writes it. */
  productId: string;
}

/** The options that every function here takes. */
export interface CallOptions {
  /**
   * Gives up when aborted: the promise rejects with an Error named AbortError
   * whose `cause` is the signal's reason. Passed to every korrin call made;
   * a library call already under way runs to its end.
   */
  signal?: AbortSignal;
}

/** The options of watch(). */
export interface WatchOptions extends CallOptions {
  /** The milliseconds from the end of one poll to the start of the next; default 1000. */
  interval?: number;
}

/**
 * Resolves with every attached device, in index order: the count, then the five
 * strings of each device (1 + 5 × devices library calls). A device that goes
 * away meanwhile (status 255) is left out; any other failure rejects with its
 * DeviceError.
 */
export function list(options?: CallOptions): Promise<Device[]>;

/**
 * Polls the devices and tells of those that come and go, telling devices apart
 * by serial number (by link name for a device without one). Its timer never
 * keeps the process alive; polls never overlap; after close() nothing is
 * emitted. A read held in the library delays the polls as it delays every call.
 */
export interface DeviceWatcher extends EventEmitter {
  /** Whether close() was called, or the signal aborted. */
  readonly closed: boolean;
  /** Stops polling. */
  close(): void;
  on(event: 'attach' | 'detach', listener: (device: Device) => void): this;
  on(event: 'error', listener: (error: Error) => void): this;
  once(event: 'attach' | 'detach', listener: (device: Device) => void): this;
  once(event: 'error', listener: (error: Error) => void): this;
  off(event: 'attach' | 'detach', listener: (device: Device) => void): this;
  off(event: 'error', listener: (error: Error) => void): this;
}

/**
 * Starts watching: 'attach' for each device at the first poll and for each one
 * that comes later, 'detach' with the last known object of each one that goes,
 * 'error' for a poll that failed (polling goes on). Aborting the signal closes
 * it; an already aborted signal throws the AbortError.
 */
export function watch(options?: WatchOptions): DeviceWatcher;

/**
 * Resolves with the Connection of the device with serial number `serial`,
 * checked after opening (the index may move between the look-up and the open;
 * then it closes that device and tries again, three times in all). An unknown
 * serial number rejects with a DeviceError of status 255 that names it.
 */
export function openBySerial(serial: string, options?: CallOptions): Promise<Connection>;

/** The device library's statuses, by name, as a DeviceError's `status` carries them. */
export const statuses: Readonly<{
  SUCCESS: 0;
  INVALID_HANDLE: 1;
  READ_ERROR: 2;
  RX_QUEUE_NOT_READY: 3;
  WRITE_ERROR: 4;
  RESET_ERROR: 5;
  INVALID_PARAMETER: 6;
  INVALID_REQUEST_LENGTH: 7;
  DEVICE_IO_FAILED: 8;
  INVALID_BAUDRATE: 9;
  FUNCTION_NOT_SUPPORTED: 10;
  GLOBAL_DATA_ERROR: 11;
  SYSTEM_ERROR_CODE: 12;
  READ_TIMED_OUT: 13;
  WRITE_TIMED_OUT: 14;
  IO_PENDING: 15;
  DEVICE_NOT_FOUND: 255;
}>;

/**
 * Whether `value` is an Error carrying a library status: by shape, so it holds
 * across realms and copies of the package.
 */
export function isDeviceError(value: unknown): value is DeviceError & { status: number };
