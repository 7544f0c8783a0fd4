set terminal emf size 480,320 font 'Arial,12'
set output 'gnuplot-chart.emf'
set title 'Damped wave'
set xlabel 'time (s)'
set ylabel 'amplitude'
set grid
plot [0:10] exp(-x/4)*sin(2*x) title 'signal' lw 2, exp(-x/4) dt 2 title 'envelope'
