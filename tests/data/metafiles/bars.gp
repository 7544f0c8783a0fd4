set terminal emf size 400,300 font 'Arial,11'
set output 'gnuplot-bars.emf'
set title 'Pattern fills'
set style fill pattern border -1
set boxwidth 0.8
set key top left
set yrange [0:6]
$a << EOD
1 3
4 5
EOD
$b << EOD
2 4
5 2
EOD
$c << EOD
3 1
6 4.5
EOD
plot $a using 1:2 with boxes fs pattern 1 title 'alpha', $b using 1:2 with boxes fs pattern 2 title 'beta', $c using 1:2 with boxes fs solid 0.5 title 'gamma'
