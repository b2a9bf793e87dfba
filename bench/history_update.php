<?php
// PHP's own round trip of one history update, timed like the C++ driver:
// read, unserialize, add the next key, ksort(SORT_STRING), serialize, write.
[$script, $path, $rounds] = $argv;
$times = [];
for ($round = 0; $round < (int)$rounds; $round++) {
    $start = hrtime(true);
    $history = unserialize(file_get_contents($path));
    $history[(string)(count($history) + 1)] = "42.0";
    ksort($history, SORT_STRING);
    file_put_contents($path, serialize($history));
    $times[] = (hrtime(true) - $start) / 1e6;
}
sort($times);
printf("%.3f\n", $times[intdiv(count($times), 2)]);
