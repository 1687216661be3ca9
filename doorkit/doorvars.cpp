// The runtime variables. All start at zero or empty; initdata fills them.
#include "doorvars.h"

char user_name[45];
uint16_t user_number;
int8_t user_ml;
int8_t user_tl;
uint8_t user_misc;
int8_t user_rows;
uint32_t user_cdt;
char user_birth[9];
char user_sex;
char user_phone[13];
char user_mf[27], user_tf[27], user_exempt[27], user_rest[27];
int32_t user_expire;

char sys_name[41], sys_op[41], sys_guru[41];
uint8_t sys_nodes;
uint8_t node_num;
char ctrl_dir[128];
char data_dir[128];
char node_dir[45];
uint16_t total_xtrns;
char **xtrn;

int8_t com_port;
uint16_t com_irq, com_base, com_rate;
uint8_t mdm_misc;
char mdm_init[41], mdm_spec[41], mdm_term[41], mdm_dial[41], mdm_offh[41], mdm_answ[41];
uint32_t msr;
uint16_t inDV;
// Starts at -1 because 0 is a valid descriptor, one readdoor32 would accept as a socket.
int com_handle = -1;

// Sixteen bits cap the stay: 1092 minutes fit as 65520 seconds, while 1093 would be 65580 and
// minutesleft holds it at 65535.
uint16_t timeleft;
long starttime;
uint16_t sec_warn, sec_timeout;
uint16_t sec_lockwait = 10;

uint8_t curatr;
uint8_t latr;
int8_t lncntr;
int8_t tos;
char lbuf[512];
int16_t lbuflen;
uint8_t mnehigh, mnelow;
// Each row is one byte longer than lbuf, so a full line still has room for a terminating zero.
char slbuf[4][513];
uint8_t slatr[4];
int8_t slcnt;
char keybuf[256];
int16_t keybuftop, keybufbot;
uint64_t numenter;
uint8_t pausedigit;
char wordwrap[81];
uint8_t lastnodemsg;
int nodefile = -1;
uint8_t name_len;
uint8_t sys_lacks;

// Needs its initializer: zero is LT_OFF, and readdoor32 turns telnet on only from LT_AUTO.
int8_t line_telnet = LT_AUTO;
uint8_t line_utf8;
uint8_t line_fixedrows;

char drop_file[256];
const char *node_arg;
char arg_ctrl[128], arg_data[128];
uint8_t arg_nodes, arg_node;
// Zero counts as a given height, so -1 marks none.
int8_t arg_rows = -1;
uint8_t arg_line = AL_DROP;
char arg_host[256];
uint16_t arg_port;
char arg_ballot[256];
