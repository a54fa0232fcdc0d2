/*
 * m7401.h - device link library for the 7401 to 7405 high-voltage supplies.
 *
 * A supply is built of up to four output modules (Accelerator, Bias,
 * Filament and, on type 7405, Lens) that share one RS-232 line. The host
 * addresses one module at a time by driving the line's DTR and RTS outputs,
 * then exchanges a short checksummed request and reply with it. The line's
 * carrier-detect input carries the supply's coolant-level alarm.
 *
 * Ports. Port index 0..7 is COM1..COM8. COMn opens the device named by the
 * environment variable M7401_COMn, or /dev/ttyS(n-1) when it is unset. The
 * value "sim" (or "sim:7401" .. "sim:7405") wires the port to a simulated
 * supply instead of a device.
 *
 * Results. The port functions (OpenPort, ClosePort, ReadPort, WritePort)
 * return 0 or a positive error number: M7401_ERROR_INVALID_NAME (123) for a
 * port index outside 0..7, M7401_ERROR_INVALID_HANDLE (6) for a closed port,
 * M7401_ERROR_INVALID_DATA (13) for a short write, otherwise the errno of the
 * failed system call. The module functions return or store one of the
 * negative M7401_ERR_* codes below; each failed exchange also records one
 * message in the calling thread's last-error text (M7401_GetErrorString).
 *
 * Threads. Each port has its own entry in the port table and shares nothing
 * with the others, so different ports may be driven at the same time from
 * different threads (one thread per port is the rule a program with several
 * supplies follows). Calls on one port must not overlap: the library takes
 * no lock around a port's exchange. The last-error text is kept per thread:
 * M7401_GetErrorString returns the message of the calling thread's own last
 * failure, so call it from the thread that made the failed call. A port
 * reads its device name (M7401_COMn) when it is opened: set the variables
 * before other threads open ports, or keep the opens and the changes apart.
 * A port wired to a simulated supply shares it with the supply's control
 * socket under a mutex. Every call blocks for its full exchange: at most
 * about 100 ms per read, plus the fixed pauses of M7401_Reset (600 ms) and
 * M7401_SetEEPROM (100 ms).
 */
#ifndef M7401_H
#define M7401_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define M7401_API __attribute__((visibility("default")))
#else
#define M7401_API
#endif

/* Module addresses: the DTR/RTS selection on the line. Any other value
 * drives both lines off, which addresses the Accelerator. */
#define M7401_ACCELERATOR 0  /* DTR off, RTS off */
#define M7401_BIAS 16        /* DTR on,  RTS off */
#define M7401_FILAMENT 17    /* DTR on,  RTS on  */
#define M7401_LENS 18        /* DTR off, RTS on  (type 7405 only) */

/* Library error codes (module functions). */
#define M7401_OK 0
#define M7401_ERR_PORT -1           /* wrong COM port number */
#define M7401_ERR_PARAM -2          /* wrong parameter value */
#define M7401_ERR_WRITE -3          /* cannot write to the port */
#define M7401_ERR_READ -4           /* cannot read from the port */
#define M7401_METER_OVERFLOW -5     /* meter over range (bit 23 set, bit 22 clear) */
#define M7401_METER_NEGATIVE -6     /* negative meter value (bits 23 and 22 set) */
#define M7401_ERR_CHECKSUM -7       /* wrong checksum */
#define M7401_ERR_INTERNAL -99      /* internal error (frame too long) */

/* Port function results besides errno values. */
#define M7401_ERROR_INVALID_HANDLE 6 /* port closed */
#define M7401_ERROR_INVALID_DATA 13  /* write accepted fewer bytes than given */
#define M7401_ERROR_INVALID_NAME 123 /* port index outside 0..7 */

/* Number of ports in the port table. */
#define M7401_PORTS 8

/* Opens port (0..7) with the given baud, 8N1, no flow control, DTR and RTS
 * off (Accelerator selected). The device is held exclusively; a second
 * program gets EBUSY. An already open port is not reopened: the new baud is
 * applied and both lines go off. Returns 0, 123, EINVAL for a baud the line
 * cannot run, or the errno of the failed open or setting (the port then
 * stays closed). */
M7401_API int M7401_OpenPort(int port, int baud);

/* Closes port. Returns 0 (also when it was closed), or 123. */
M7401_API int M7401_ClosePort(int port);

/* Selects module, then reads up to *count raw bytes within about 100 ms;
 * *count returns the number received (0 when nothing came). No framing.
 * Returns 0, 123, 6 or an errno: EINVAL, before any selection, for a NULL
 * count or a NULL buffer with *count above 0; EIO at once when the line
 * hangs up (a pulled adapter). */
M7401_API int M7401_ReadPort(int port, int module, void *buffer, unsigned *count);

/* Selects module, then writes count raw bytes (giving up after
 * 100 ms + 100 ms per byte). Returns 0, 123, 6, 13 or an errno: EINVAL for
 * a negative count, and before any selection for a NULL buffer with count
 * above 0. */
M7401_API int M7401_WritePort(int port, int module, const void *buffer, int count);

/* Sets the module's output to zero and off, waits 500 ms, sends the reset
 * command 0xF4 (flag 0) or 0xF5 (flag non-zero), waits 100 ms and discards
 * whatever arrived. Returns 0, -3 (request not written) or -99. */
M7401_API int M7401_Reset(int port, int module, int flag);

/* Firmware version 0..65535, or a negative code. */
M7401_API int M7401_GetVersion(int port, int module);

/* Arms the module's watchdog: time 0 sends 0 (off), below 10 sends 1,
 * otherwise time / 10 (low 8 bits). Returns 0 or a negative code. */
M7401_API int M7401_SetWD(int port, int module, int time);

/* Reads the fault flags (0xFC), then clears them (0xF8). Returns the flags
 * 0..255, or a negative code (the flags are then lost). */
M7401_API int M7401_GetFaultFlags(int port, int module);

/* Status byte of the last accepted reply on port (0 until one came), or -1
 * for a port index outside 0..7. No exchange. */
M7401_API int M7401_GetStatusFlags(int port);

/* 1 while the line's carrier-detect input (coolant-level alarm) is on, else
 * 0; also 0 for a closed or unknown port. No exchange. */
M7401_API int M7401_GetAlarm(int port);

/* Copies the calling thread's last-error text into buffer (at most
 * min(count, 256) bytes, zero-filled when shorter, no terminator when as
 * long or longer) and then empties it. Returns the text's length when below count, else count. */
M7401_API int M7401_GetErrorString(char *buffer, unsigned count);

/* Meter reads of module 0, 16, 17 or 18 in normalised units. *status (may
 * be NULL) receives 0, M7401_METER_OVERFLOW, M7401_METER_NEGATIVE (the
 * scaled value is still returned) or a negative error code (0.0 returned). */
M7401_API double M7401_GetVoltage(int port, int module, int *status);
M7401_API double M7401_GetCurrent(int port, int module, int *status);

/* Module temperature in degrees Celsius: module 0 in quarter degrees up to
 * 511.75, the others 0..250. *status as for the meters (0 or an error). */
M7401_API double M7401_GetTempearture(int port, int module, int *status);

/* Sends the set value (normalised units) with the output on (on non-zero)
 * or off. Counts above 0xFFFFFF are clamped; a negative value or one that is
 * not a number sends a count of 0. Returns 0 or a negative code. */
M7401_API int M7401_SetValue(int port, int module, double value, int on);

/* Reads the module's EEPROM byte at address 0..127. Returns 0..255, -2 for
 * an address outside 0..127 (nothing sent), or a negative code. */
M7401_API int M7401_GetEEPROM(int port, int module, int address);

/* Writes data (low 8 bits) at address 0..127, waiting 100 ms for the
 * module's reply. Returns 0, -2 (nothing sent) or a negative code. */
M7401_API int M7401_SetEEPROM(int port, int module, int address, int data);

#ifdef __cplusplus
}
#endif

#endif /* M7401_H */
