// The runtime variables: every piece of state the door runtime shares, filled
// once by initdata and read everywhere else.
#pragma once
#include <cstdint>

// caller, from the drop file
extern char user_name[45];
extern uint16_t user_number;
extern int8_t user_ml;   // security level; 90 and above is a sysop
extern int8_t user_tl;
extern uint8_t user_misc;  // UM_ANSI, UM_COLOR
extern int8_t user_rows;
extern uint32_t user_cdt;
extern char user_birth[9];
extern char user_sex;
extern char user_phone[13];
extern char user_mf[27], user_tf[27], user_exempt[27], user_rest[27];
extern int32_t user_expire;

// system and node
extern char sys_name[41], sys_op[41], sys_guru[41];
extern uint8_t sys_nodes;
extern uint8_t node_num;
extern char ctrl_dir[128];
extern char data_dir[128];
extern char node_dir[45];
extern uint16_t total_xtrns;
extern char **xtrn;

// communications and modem
extern int8_t com_port;
extern uint16_t com_irq, com_base, com_rate;
extern uint8_t mdm_misc;
extern char mdm_init[41], mdm_spec[41], mdm_term[41], mdm_dial[41], mdm_offh[41], mdm_answ[41];
extern uint32_t msr;  // the host's line status word address, as the drop file gives it
extern uint16_t inDV;
extern int com_handle;  // a line the host handed over (DOOR32.SYS); -1: standard input and output

// time and limits
extern uint16_t timeleft;
extern long starttime;
extern uint16_t sec_warn, sec_timeout;

// terminal, input and node state
extern uint8_t curatr;
extern uint8_t latr;
extern int8_t lncntr;
extern int8_t tos;
extern char lbuf[512];
extern int16_t lbuflen;
extern uint8_t mnehigh, mnelow;
extern char slbuf[4][513];
extern uint8_t slatr[4];
extern int8_t slcnt;
extern char keybuf[256];
extern int16_t keybuftop, keybufbot;
extern char wordwrap[81];
extern uint8_t lastnodemsg;
extern int nodefile;
extern uint8_t name_len;

// host files this system keeps none of; an XTRN.DAT host keeps both
enum : uint8_t { SL_NODEFILE = 0x01, SL_DATADIR = 0x02 };
extern uint8_t sys_lacks;  // SL_NODEFILE: no node list or node messages; SL_DATADIR: no names, no MSGS

inline bool is_sysop() { return user_ml >= 90; }

// the caller's line as the command line describes it, set before initdata
enum : int8_t { LT_AUTO = -1, LT_OFF = 0, LT_ON = 1 };
extern int8_t line_telnet;  // telnet on the line: LT_AUTO speaks it when the line is a socket
extern uint8_t line_utf8;   // 1 when the caller's terminal speaks UTF-8 instead of code page 437

// the host as the command line describes it, set before initdata
extern char drop_file[256];    // the drop file to read; empty: the first found in node_dir
extern const char *node_arg;   // the node directory as given, for the message that names it
extern char arg_ctrl[128], arg_data[128];  // over the drop file's directories; empty: not given
extern uint8_t arg_nodes, arg_node;        // over the drop file's; 0: not given
extern int8_t arg_rows;                    // over the drop file's; -1: not given
