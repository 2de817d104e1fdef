// Written by make_temperaments.py from the .scl files beside it; do not edit.
#include "resources/tunings/temperaments.h"

namespace kv30 {

namespace {
const ShippedTuning kShipped[] = {
    {"pythagorean", "Pythagorean tuning on C",
     R"scl(! pythagorean.scl
!
! Eleven pure fifths from Eb to G#; the wolf fifth G#-Eb is narrow by a Pythagorean comma.
! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.
! Written by make_temperaments.py.
!
Pythagorean tuning on C
 12
!
113.685006  ! C#
203.910002  ! D
294.134997  ! Eb
407.820003  ! E
498.044999  ! F
611.730005  ! F#
701.955001  ! G
815.640007  ! G#
905.865003  ! A
996.089998  ! Bb
1109.775004  ! B
2/1
)scl"},
    {"meantone-quarter-comma", "Quarter-comma meantone on C",
     R"scl(! meantone-quarter-comma.scl
!
! Eleven fifths from Eb to G# each narrowed by 1/4 syntonic comma (81/80),
! so the major thirds C-E, G-B, D-F#, A-C#, E-G#, F-A, Bb-D, Eb-G are pure 5/4.
! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.
! Written by make_temperaments.py.
!
Quarter-comma meantone on C
 12
!
76.048999  ! C#
193.156857  ! D
310.264715  ! Eb
386.313714  ! E
503.421572  ! F
579.470571  ! F#
696.578428  ! G
772.627428  ! G#
889.735285  ! A
1006.843143  ! Bb
1082.892142  ! B
2/1
)scl"},
    {"werckmeister-iii", "Werckmeister III (1691) on C",
     R"scl(! werckmeister-iii.scl
!
! The fifths C-G, G-D, D-A and B-F# narrowed by 1/4 Pythagorean comma each,
! the other eight pure.
! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.
! Written by make_temperaments.py.
!
Werckmeister III (1691) on C
 12
!
90.224996  ! C#
192.179997  ! D
294.134997  ! Eb
390.224996  ! E
498.044999  ! F
588.269995  ! F#
696.089998  ! G
792.179997  ! G#
888.269995  ! A
996.089998  ! Bb
1092.179997  ! B
2/1
)scl"},
    {"kirnberger-iii", "Kirnberger III (1779) on C",
     R"scl(! kirnberger-iii.scl
!
! The fifths C-G, G-D, D-A, A-E narrowed by 1/4 syntonic comma each (C-E a pure 5/4),
! F#-C# narrowed by a schisma (32805/32768), the other seven pure.
! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.
! Written by make_temperaments.py.
!
Kirnberger III (1779) on C
 12
!
90.224996  ! C#
193.156857  ! D
294.134997  ! Eb
386.313714  ! E
498.044999  ! F
590.223716  ! F#
696.578428  ! G
792.179997  ! G#
889.735285  ! A
996.089998  ! Bb
1088.268715  ! B
2/1
)scl"},
    {"vallotti", "Vallotti on C",
     R"scl(! vallotti.scl
!
! The six fifths F-C-G-D-A-E-B narrowed by 1/6 Pythagorean comma each, the other six pure.
! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.
! Written by make_temperaments.py.
!
Vallotti on C
 12
!
94.134997  ! C#
196.089998  ! D
298.044999  ! Eb
392.179997  ! E
501.955001  ! F
592.179997  ! F#
698.044999  ! G
796.089998  ! G#
894.134997  ! A
1000.000000  ! Bb
1090.224996  ! B
2/1
)scl"},
    {"young", "Young's second temperament (1800) on C",
     R"scl(! young.scl
!
! The six fifths C-G-D-A-E-B-F# narrowed by 1/6 Pythagorean comma each, the other six pure.
! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.
! Written by make_temperaments.py.
!
Young's second temperament (1800) on C
 12
!
90.224996  ! C#
196.089998  ! D
294.134997  ! Eb
392.179997  ! E
498.044999  ! F
588.269995  ! F#
698.044999  ! G
792.179997  ! G#
894.134997  ! A
996.089998  ! Bb
1090.224996  ! B
2/1
)scl"},
    {"just-c", "Just intonation on C (5-limit)",
     R"scl(! just-c.scl
!
! Ratios of 5-limit just intonation on C: 16/15 9/8 6/5 5/4 4/3 45/32 3/2 8/5 5/3 9/5 15/8.
! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.
! Written by make_temperaments.py.
!
Just intonation on C (5-limit)
 12
!
16/15  ! C#
9/8  ! D
6/5  ! Eb
5/4  ! E
4/3  ! F
45/32  ! F#
3/2  ! G
8/5  ! G#
5/3  ! A
9/5  ! Bb
15/8  ! B
2/1
)scl"},
};
}  // namespace

std::span<const ShippedTuning> shippedTunings() { return kShipped; }

}  // namespace kv30
