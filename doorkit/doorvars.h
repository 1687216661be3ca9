// The runtime variables: every piece of state the door runtime shares, filled
// once by initdata and read everywhere else. Each says what it holds and who
// changes it after start-up; "drop file" means initdata reads it from XTRN.DAT
// and nothing changes it later.
#pragma once
#include <cstdint>

// caller, from the drop file
extern char user_name[45];  // caller's name, at most 25 characters
extern uint16_t user_number;  // caller's user number, from 1
extern int8_t user_ml;   // security level; 90 and above is a sysop
extern int8_t user_tl;   // second security level; kept, not read
extern uint8_t user_misc;  // terminal flags UM_ANSI, UM_COLOR
extern int8_t user_rows;   // screen height; output pauses after user_rows - 1 lines
extern uint32_t user_cdt;  // credits; kept, not read
extern char user_birth[9];  // birth date as the host writes it; kept, not read
extern char user_sex;       // first character of the sex line; kept, not read
extern char user_phone[13];  // phone number; kept, not read
// flag sets, exemptions and restrictions; kept, not read
extern char user_mf[27], user_tf[27], user_exempt[27], user_rest[27];
extern int32_t user_expire;  // expiry date; kept, not read

// system and node, from the drop file
extern char sys_name[41], sys_op[41], sys_guru[41];  // BBS, sysop and guru names
extern uint8_t sys_nodes;   // nodes of the BBS, numbered 1..sys_nodes
extern uint8_t node_num;    // this node
extern char ctrl_dir[128];  // control directory prefix: NODE.DAB
extern char data_dir[128];  // data directory prefix: USER\NAME.DAT, MSGS
extern char node_dir[45];   // prefix of the drop file; set from the command line before initdata
extern uint16_t total_xtrns;  // entries in xtrn
extern char **xtrn;           // the host's external program names, program 1 first

// communications and modem, from the drop file
extern int8_t com_port;  // 0 for a local caller: no carrier watch
extern uint16_t com_irq, com_base, com_rate;  // the port; kept, not read
extern uint8_t mdm_misc;  // 0x01, 0x02: drop-file lines 23, 24 said yes; kept, not read
// the host's modem command strings; kept, not read
extern char mdm_init[41], mdm_spec[41], mdm_term[41], mdm_dial[41], mdm_offh[41], mdm_answ[41];
extern uint32_t msr;  // host's line status word address: drop file, or INTRSBBS.DAT once
extern uint16_t inDV;  // DESQview version: always 0, the key wait sleeps in the kernel
extern int com_handle;  // a line the host handed over (DOOR32.SYS); -1: standard input and output

// time and limits, set by initdata
extern uint16_t timeleft;  // seconds the caller may stay after starttime (drop file)
extern long starttime;     // calendar seconds when start-up finished
extern uint16_t sec_warn, sec_timeout;  // idle seconds before the bells (60) and the end (120)
extern uint16_t sec_lockwait;  // longest wait for a record another node holds locked (10)

// terminal, input and node state
extern uint8_t curatr;   // attribute the terminal shows now; set by attr
extern uint8_t latr;     // attribute when the current output line began; set by outchar
extern int8_t lncntr;    // lines since the caller last looked: outchar counts, a key wait clears
extern int8_t tos;       // 1 at the top of a cleared screen: cls, form feed set; line feed clears
extern char lbuf[512];   // the current output line as sent, escapes included; kept by outchar
extern int16_t lbuflen;  // bytes in lbuf; outchar
extern uint8_t mnehigh, mnelow;  // mnemonics: hot key and other attribute; initdata sets 0x0F, 0x02
extern char slbuf[4][513];  // saved-line stack: lines interrupted by Ctrl-P, Ctrl-U; inkey
extern uint8_t slatr[4];    // saved-line stack: each line's first attribute; inkey
extern int8_t slcnt;        // saved-line stack depth, 0..4; inkey
extern char keybuf[256];    // ring of keys handed back by ungetkey, read first by inkey
extern int16_t keybuftop, keybufbot;  // ring write and read index; equal when empty
extern uint64_t numenter;  // monotonic ms until which a line end is the Enter typed after a
                           // choice taken without one; 0: none; hotkeydone, inkey
// a page pause inside a list that a number prompt follows: PD_KEEP, a digit
// typed there ends it and is read again by the prompt; PD_KEPT, one was,
// and nothing pauses until a key wait reads it. Set by the list's drawer.
enum : uint8_t { PD_OFF, PD_KEEP, PD_KEPT };
extern uint8_t pausedigit;
extern char wordwrap[81];   // word the line editor carries into its next line; getstr
extern uint8_t lastnodemsg;  // node last sent a message, offered again; nodemsg
extern int nodefile;        // NODE.DAB, open for the whole run from initdata; -1 before
extern uint8_t name_len;    // name field of USER\NAME.DAT, 25 or 30; initdata

// host files this system keeps none of; an XTRN.DAT host keeps both
enum : uint8_t { SL_NODEFILE = 0x01, SL_DATADIR = 0x02 };
extern uint8_t sys_lacks;  // SL_NODEFILE: no node list or node messages; SL_DATADIR: no names, no MSGS

inline bool is_sysop() { return user_ml >= 90; }

// the caller's line as the command line describes it, set before initdata
enum : int8_t { LT_AUTO = -1, LT_OFF = 0, LT_ON = 1 };
extern int8_t line_telnet;  // telnet on the line: LT_AUTO speaks it on a network (TCP) connection
extern uint8_t line_utf8;   // 1 when the caller's terminal speaks UTF-8 instead of code page 437
extern uint8_t line_fixedrows;  // 1 when --rows or the drop file gave user_rows: the
                                // caller's window size (telnet) then leaves them alone

// the host as the command line describes it, set before initdata
extern char drop_file[256];    // the drop file to read; empty: the first found in node_dir
extern const char *node_arg;   // the node directory as given, for the message that names it
extern char arg_ctrl[128], arg_data[128];  // over the drop file's directories; empty: not given
extern uint8_t arg_nodes, arg_node;        // over the drop file's; 0: not given
extern int8_t arg_rows;                    // over the drop file's; -1: not given
// the caller's line as the command line names it, over what the drop file says
enum : uint8_t { AL_DROP = 0, AL_STDIO = 1, AL_CONNECT = 2 };
extern uint8_t arg_line;
extern char arg_host[256];    // --connect: the host's name or address; empty: loopback
extern uint16_t arg_port;     // --connect: the host's port
extern char arg_ballot[256];  // -C: the ballot directory, entered first; empty: stay
