// DES (FIPS 46-3) and three-key Triple DES in ECB, block by block, and the
// region routines that encipher the log-on string form.
#pragma once

#include "rowdrain/types.h"

struct DES3_KEYSCHED {
  ub4 KnL[32];  // first pass
  ub4 KnR[32];  // second pass
  ub4 Kn3[32];  // third pass
};

// edf 0 builds the encipher schedule of one DES key, 1 the decipher schedule.
void tarn_deskey(const ub1 *key, ub4 *ks, int edf);
// Triple DES schedules from a 24-byte key K1 K2 K3 (keybytes is ignored).
void tarn_DES3_Key_Setup(const ub1 *keyin, int keybytes, DES3_KEYSCHED *ks);
void tarn_DES3_Key_Unsetup(const ub1 *keyin, int keybytes, DES3_KEYSCHED *ks);
// One 8-byte block through the three passes; from and into may coincide.
void tarn_Ddes(const ub1 *from, ub1 *into, const DES3_KEYSCHED *ks);
void tarn_DES3_encipher(const ub1 *in, ub1 *out, const DES3_KEYSCHED *ks);

// The two 24-byte keys of the log-on string form, a setting of the
// installation (read from the key file); never compiled in.
struct TARNKEYS {
  ub1 tarndeskey1[24];
  ub1 tarndeskey2[24];
};

// 64 bytes in place: even blocks with tarndeskey1, odd with tarndeskey2.
void tarn_encrypt_password(ub1 *pwd, const TARNKEYS *keys);
void tarn_decrypt_password(ub1 *pwd, const TARNKEYS *keys);
// 128 bytes in place: even blocks with tarndeskey2, odd with tarndeskey1.
void tarn_decrypt_sqlstmt(ub1 *pwd, const TARNKEYS *keys);
