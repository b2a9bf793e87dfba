<?php
// PHP's own round trip of one history update, for each file named:
// read, unserialize, add the next key, ksort(SORT_STRING), serialize, write.
foreach (array_slice($argv, 1) as $path) {
    $history = unserialize(file_get_contents($path));
    $history[(string)(count($history) + 1)] = "42.0";
    ksort($history, SORT_STRING);
    file_put_contents($path, serialize($history));
}
