function w = window(n)
w = ones(n, 1);
end
